// POSIX: the type is checked before the open (by the caller, when it has just
// examined the path), and again on the open descriptor so that an entry
// swapped for a FIFO in between is still refused; the open itself never waits
// (O_NONBLOCK).
#include "platform/files/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/files.h"

namespace korvid::platform {
namespace {

Error reason(int err) {
  std::string text = std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) return Error::Wrap(std::move(text), ErrNotExist());
  return Error::New(std::move(text));
}

PathFacts factsOf(const struct stat& st) {
  PathFacts f;
  f.directory = S_ISDIR(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  f.key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return f;
}

}  // namespace

Result<PathFacts> examinePath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return reason(errno);
  return factsOf(st);
}

Result<RegularFile> RegularFile::open(const std::string& path) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return reason(errno);
  if (!S_ISREG(before.st_mode)) return ErrNotRegular();
  return open(path, factsOf(before).key);
}

Result<RegularFile> RegularFile::open(const std::string& path, const FileKey& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  RegularFile file(fd, expected);
  struct stat now {};
  if (::fstat(fd, &now) != 0) return reason(errno);
  if (!S_ISREG(now.st_mode) || factsOf(now).key != expected) return ErrNotRegular();
  return file;
}

Result<RegularFile> RegularFile::openNoLink(const std::string& path) {
  // O_NOFOLLOW fails with ELOOP on a link; the type is then checked on the
  // descriptor itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ErrLink() : reason(errno);
  RegularFile file(fd, {});
  struct stat st {};
  if (::fstat(fd, &st) != 0) return reason(errno);
  if (!S_ISREG(st.st_mode)) return ErrNotRegular();
  file.key_ = factsOf(st).key;
  return file;
}

Result<bool> RegularFile::ownedBySystem() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return reason(errno);
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

Result<size_t> RegularFile::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return reason(errno);
  }
}

RegularFile::~RegularFile() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace korvid::platform
