// The parts of the file layer that do not depend on the backend.
#include "platform/files.h"

namespace korvid::platform {

const Error& ErrNotExist() {
  static const Error err = Error::New("file does not exist");
  return err;
}

const Error& ErrSharedFolder() {
  static const Error err = Error::New("dossier partagé, non restreint");
  return err;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = kNone;
  }
  return *this;
}

File::~File() { close(); }

}  // namespace korvid::platform
