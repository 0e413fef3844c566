// The parts of the file layer that do not depend on the backend.
#include "platform/files/files.h"

#include <random>

namespace korvid::platform {

const Error& ErrNotExist() {
  static const Error err = Error::New("file does not exist");
  return err;
}

const Error& ErrSharedFolder() {
  static const Error err = Error::New("dossier partagé, non restreint");
  return err;
}

const Error& ErrLinkRefused() {
  static const Error err = Error::New("lien refusé dans le dossier protégé");
  return err;
}

Error errLinkRefused(const std::string& path, const std::string& what) {
  return Error::Wrap(ErrLinkRefused().text() + " : " + path + " (" + what + ")", ErrLinkRefused());
}

const Error& ErrTooLarge() {
  static const Error err = Error::New("file too large");
  return err;
}

Error errTooLarge(const std::string& path, size_t maxBytes) {
  return Error::Wrap("read " + path + ": file larger than " + std::to_string(maxBytes) + " bytes",
                     ErrTooLarge());
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    ignoreError(close());  // a move has nowhere to report; callers close() first to see it
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = kNone;
  }
  return *this;
}

File::~File() { ignoreError(close()); }  // as for the move: close() first to see it

Result<File> File::createUnique(const std::string& prefix) {
  std::random_device rd;
  const uint64_t n = (static_cast<uint64_t>(rd()) << 32) | rd();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = prefix;
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(n >> shift) & 15]);
  return createNew(name);
}

}  // namespace korvid::platform
