// Linux has no Windows event log.
#include "platform/service/eventlog.h"

namespace korvid::platform {

Result<std::shared_ptr<EventLog>> openEventLog(const std::string&) {
  return Error::New("event log: not available on this system");
}

}  // namespace korvid::platform
