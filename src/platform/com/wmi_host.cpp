/*
 * Without WMI a query fails at once and its visitor is never called.
 */
#include "platform/com/wmi.h"

namespace korvid::platform {

Error wmiEach(const std::string&, const std::string&, const WmiVisitor&) {
  return Error::New("WMI indisponible sur ce système");
}

bool wmiAvailable() { return false; }

}  // namespace korvid::platform
