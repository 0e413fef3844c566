// Linux has no Windows service manager: the service commands that need it
// refuse.
#include "platform/service/service_manager.h"

namespace korvid::platform {

const Error& ErrServiceNotActive() {
  static const Error err = Error::New("the service has not been started");
  return err;
}

Result<std::unique_ptr<ServiceManager>> connectServiceManager() {
  return Error::New("service control manager: not available on this system");
}

}  // namespace korvid::platform
