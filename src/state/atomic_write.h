// The one way the agent replaces a file on disk: a reader sees the former
// complete content or the new complete content, never a mix.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/files/files.h"

namespace korvid::state {

// Writes the new content through fill into a fresh file named tempPrefix and
// random digits (created exclusively, never through a link, owner-only), flushes
// it to stable storage and renames it over path. On any failure, fill's own
// included, the temporary file is removed and path is untouched. tempPrefix
// names a place in path's folder, so that the rename stays on one volume.
Error replaceFile(const std::string& path, const std::string& tempPrefix,
                  const std::function<Error(platform::File&)>& fill);

// Secures the folder of path, then replaces path with data through a temporary
// file named path + ".tmp-" and random digits.
Error writeAtomic(const std::string& path, std::string_view data);

}  // namespace korvid::state
