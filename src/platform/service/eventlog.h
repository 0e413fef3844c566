// Writing events to the Windows event log under one source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::platform {

enum class EventType : uint16_t { Error = 1, Warning = 2, Information = 4 };

// An open event source on the local machine; closed when destroyed. Every event
// carries the ID 1.
class EventLog {
 public:
  virtual ~EventLog() = default;
  // Failures are dropped: nothing can be done about a log that will not write.
  virtual void report(EventType type, std::string_view text) = 0;
};

Result<std::shared_ptr<EventLog>> openEventLog(const std::string& source);

}  // namespace korvid::platform
