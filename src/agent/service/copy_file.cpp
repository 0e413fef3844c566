#include "agent/service/copy_file.h"

#include <algorithm>
#include <vector>

#include "platform/files/file_read.h"
#include "platform/files/files.h"
#include "platform/files/path.h"

namespace korvid::agent {

Error copyInto(const ChunkReader& read, const std::string& target) {
  // A fresh name, created exclusively and never through a link.
  Result<platform::File> file =
      platform::File::createUnique(platform::joinPath({platform::dirName(target), ".korvid-update-"}));
  if (!file) return file.error();
  const std::string tmp = file->path();

  auto discard = [&](Error why) {
    file->close();
    platform::removeFile(tmp);
    return why;
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    Result<size_t> n = read(buf.data(), buf.size());
    if (!n) return discard(n.error());
    if (*n == 0) break;
    if (Error e = file->write(std::string_view(buf.data(), std::min(*n, buf.size()))))
      return discard(e);
  }
  if (Error e = file->sync()) return discard(e);
  if (Error e = file->close()) return discard(e);
  if (Error e = platform::renameReplacing(tmp, target)) {
    platform::removeFile(tmp);
    return e;
  }
  return {};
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
