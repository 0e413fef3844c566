// Read-only registry access under HKEY_LOCAL_MACHINE. Elsewhere than Windows
// there is no registry: keys never exist and values cannot be read.
#pragma once

#include <string>

#include "base/error.h"

namespace korvid::platform {

// True when the key opens with the right to query values.
bool keyExists(const std::string& path);

// A string value (REG_SZ, or REG_EXPAND_SZ left unexpanded) of a key.
Result<std::string> regString(const std::string& path, const std::string& value);

}  // namespace korvid::platform
