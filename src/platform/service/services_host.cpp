/*
 * With no service manager here, hasServiceManager answers false and openServiceManager always
 * returns an error.
 */
#include "platform/service/services.h"

namespace korvid::platform {

Result<std::unique_ptr<ServiceManagerView>> openServiceManager() {
  return Error::New("gestionnaire de services Windows indisponible sur ce système");
}

bool hasServiceManager() { return false; }

}  // namespace korvid::platform
