// The one way the agent replaces a file on disk: a reader sees the former
// complete content or the new complete content, never a mix.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::state {

// Secures the folder of path, writes data to a new file named path + ".tmp-"
// and random digits (created exclusively, never through a link, owner-only),
// flushes it to stable storage and renames it over path. On failure the
// temporary file is removed and path is untouched.
Error writeAtomic(const std::string& path, std::string_view data);

}  // namespace korvid::state
