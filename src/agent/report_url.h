// The report URL given on the command line, judged before anything starts.
#pragma once

#include <string_view>

#include "base/error.h"

namespace korvid::agent {

// Refuses a report URL that would carry the fleet key and the signed reports
// in clear: plain http is for a control plane on this machine only (127.0.0.0/8,
// ::1, "localhost"). Any other URL is left to the exchanges to judge.
Error checkReportURL(std::string_view url);

}  // namespace korvid::agent
