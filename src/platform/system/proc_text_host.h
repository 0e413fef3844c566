// Reading the texts the Linux kernel writes anew on every read of a /proc file.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace korvid::platform {

// The file's first limit bytes, read straight into the text; the error is the
// system's reason alone, as the caller names the file.
Result<std::string> readProcText(const char* path, size_t limit);

}  // namespace korvid::platform
