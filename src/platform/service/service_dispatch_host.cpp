// Linux has no Windows service dispatcher: the service host is never entered.
#include <cstdlib>

#include "platform/service/service_dispatch.h"

namespace korvid::platform {

Error runServiceDispatcher(const std::string&, ServiceCallbacks) {
  return Error::New("service dispatcher: not available on this system");
}

void endProcessNow(uint32_t code) { std::_Exit(static_cast<int>(code)); }

}  // namespace korvid::platform
