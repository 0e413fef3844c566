/*
 * Reads a regular file whole within a byte limit, on top of each platform's own open and read; a
 * failure returns no partial content.
 */
#include "platform/files/file_read.h"

#include <algorithm>

#include "platform/files/files.h"

namespace korvid::platform {

const Error& ErrNotRegular() {
  static const Error e = Error::New("pas un fichier ordinaire");
  return e;
}

const Error& ErrLink() {
  static const Error e = Error::New("lien symbolique, non suivi");
  return e;
}

Result<std::string> RegularFile::readAll(size_t maxBytes) {
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the bound tells a file that is too long.
    const size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    Result<size_t> n = read(buf, want);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buf, *n);
    // With maxBytes 10, a 10-byte file is asked for one more byte and gets 0, while an 11-byte
    // file reaches 11 and fails here.
    if (out.size() > maxBytes)
      return Error::Wrap("plus de " + std::to_string(maxBytes) + " octets", ErrTooLarge());
  }
}

Result<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
  Result<RegularFile> file = RegularFile::open(path);
  if (!file) return file.error();
  return file->readAll(maxBytes);
}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    // The old handle passes to a local whose destructor closes it at the end of this block.
    RegularFile gone(std::move(*this));
    handle_ = o.handle_;
    key_ = o.key_;
    o.handle_ = kNone;
  }
  return *this;
}

}  // namespace korvid::platform
