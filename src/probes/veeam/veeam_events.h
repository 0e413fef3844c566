// Backup job results as the event log query tool prints them: a sequence of
// rendered-XML event elements, newest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

namespace korvid::probes {

struct veeamEvent {
  int64_t Level = 0;     // 3 warning, 4 information; anything else is a failure
  Instant Time;          // local time; the zero instant when unreadable
  std::string Job;       // may be empty
  std::string Message;   // compacted
  std::string Provider;
};

// Every event of the output, in output order. Output that is not XML, or an
// event whose Level is not an integer, fails the whole output.
Result<std::vector<veeamEvent>> parseEvents(std::string_view output);

// The first text between single quotes (at least one character); empty when none.
std::string firstQuoted(std::string_view s);

}  // namespace korvid::probes
