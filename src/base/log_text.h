// Text forms of a log record beyond the console line.
#pragma once

#include <string>

#include "base/log.h"

namespace korvid {

// The whole record as key=value pairs on one line, without a line end:
// time=2026-12-15T03:21:13.5+01:00 level=WARN msg="message" key=value
std::string keyValueLine(const LogRecord& r);

}  // namespace korvid
