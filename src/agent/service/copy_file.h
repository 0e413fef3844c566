// Replacing the installed program: the new bytes go to a temporary file beside
// the target, which then replaces the target in one rename, so the target is
// always the old program or the complete new one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace korvid::agent {

// Fills buf with up to cap bytes; 0 at the end.
using ChunkReader = std::function<Result<size_t>(char* buf, size_t cap)>;

// Copies everything read into a new ".korvid-update-<random>" file in target's
// folder and renames it over target. On any failure the temporary file is
// removed and target is left as it was.
Error copyInto(const ChunkReader& read, const std::string& target);

// copyInto with the content of the file at source.
Error copyFile(const std::string& source, const std::string& target);

}  // namespace korvid::agent
