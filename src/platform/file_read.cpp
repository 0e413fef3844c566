/*
 * Holds the shared not-regular error and the move assignment of an open file.
 */
#include "platform/file_read.h"

namespace korvid::platform {

const Error& ErrNotRegular() {
  static const Error e = Error::New("pas un fichier ordinaire");
  return e;
}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
  if (this != &o) {
    RegularFile gone(std::move(*this));
    handle_ = o.handle_;
    key_ = o.key_;
    // Leaves the source empty, so one object holds the handle.
    o.handle_ = kNone;
  }
  return *this;
}

}  // namespace korvid::platform
