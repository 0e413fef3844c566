// The report URL given on the command line, judged before anything starts.
#pragma once

#include <string_view>

#include "base/error.h"

namespace korvid::agent {

// Refuses a report URL that the exchanges could not read (with their own
// message), and one that would carry the fleet key and the signed reports in
// clear: plain http is for a control plane on this machine only (127.0.0.0/8,
// ::1, "localhost").
Error checkReportURL(std::string_view url);

}  // namespace korvid::agent
