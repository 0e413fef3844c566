/*
 * Reports each key as absent and fails each read, whatever the arguments.
 */
#include "platform/system/registry_value.h"

namespace korvid::platform {

bool keyExists(const std::string&) { return false; }

Result<std::string> regString(const std::string&, const std::string&) {
  return Error::New("registre Windows indisponible sur ce système");
}

}  // namespace korvid::platform
