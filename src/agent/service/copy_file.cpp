/*
 * Copies a program over another in chunks. copyFile wraps the open source as a reader, and
 * copyInto pumps that reader into the temporary file supplied by state::replaceFile; an error
 * returned from the pump makes the replacement fail.
 */
#include "agent/service/copy_file.h"

#include <algorithm>
#include <vector>

#include "platform/files/file_read.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "state/atomic_write.h"

namespace korvid::agent {

Error copyInto(const ChunkReader& read, const std::string& target) {
  const std::string tempPrefix = platform::joinPath({platform::dirName(target), ".korvid-update-"});
  return state::replaceFile(target, tempPrefix, [&](platform::File& file) -> Error {
    std::vector<char> buf(1 << 16);
    for (;;) {
      Result<size_t> n = read(buf.data(), buf.size());
      if (!n) return n.error();
      if (*n == 0) return {};
      // The count comes from the caller's reader, so it is capped at the buffer's size: a larger
      // one would read past buf.
      if (Error e = file.write(std::string_view(buf.data(), std::min(*n, buf.size())))) return e;
    }
  });
}

Error copyFile(const std::string& source, const std::string& target) {
  Result<platform::RegularFile> in = platform::RegularFile::open(source);
  if (!in) return wrapf("open " + source + ": ", in.error());
  return copyInto(
      [&](char* buf, size_t cap) -> Result<size_t> {
        Result<size_t> n = in->read(buf, cap);
        if (!n) return wrapf("read " + source + ": ", n.error());
        return n;
      },
      target);
}

}  // namespace korvid::agent
