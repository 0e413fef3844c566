// POSIX file layer. Without Windows access lists, owner-only modes keep the
// state folder private: 0700 on the folder, 0600 on new files.
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace korvid::platform {
namespace {

// "op path: reason", wrapping ErrNotExist when the reason is a missing entry.
Error sysError(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + std::strerror(err);
  if (err == ENOENT) return Error::Wrap(std::move(text), ErrNotExist());
  return Error::New(std::move(text));
}

Error makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    err = ENOTDIR;
  }
  return sysError("mkdir", dir, err);
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A symbolic link among the folder's entries would let the state file, or its
// temporary file, be written wherever the link points.
Error refuseLinksIn(int dirFd, const std::string& path) {
  int listFd = ::dup(dirFd);
  if (listFd < 0) return sysError("dup", path, errno);
  DIR* list = ::fdopendir(listFd);
  if (!list) {
    int err = errno;
    ::close(listFd);
    return sysError("opendir", path, err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(list, ::closedir);
  ::rewinddir(list);
  while (struct dirent* entry = ::readdir(list)) {
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) return errLinkRefused(path + "/" + entry->d_name, "lien symbolique");
  }
  return {};
}

}  // namespace

Error secureDir(const std::string& given) {
  if (given.empty()) return Error::New("mkdir: empty path");
  // "dir/" would be resolved through a link at dir: the folder is named bare.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return errLinkRefused(path, "le dossier est un lien symbolique");
  // A folder that everyone may write to (/tmp, /var/tmp, a shared drop folder)
  // belongs to all its users: closing it would break them, not protect korvid.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWOTH | S_ISVTX)))
    return Error::Wrap(ErrSharedFolder().text() + " : " + path + " (ouvert en écriture à tous ou sticky)",
                       ErrSharedFolder());
  // Every prefix that ends before a separator, then the whole path.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // repeated or trailing separator
    if (Error e = makeDir(path.substr(0, i))) return e;
  }
  // Owner and mode are changed through the opened folder, so a link swapped in
  // after the checks above is not followed.
  FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    int err = errno;
    if (err == ELOOP || (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
      return errLinkRefused(path, "le dossier est un lien symbolique");
    return sysError("open", path, err);
  }
  if (::fstat(dir.get(), &st) != 0) return sysError("stat", path, errno);
  // Whoever owns the folder may open it again: it is taken back.
  if (st.st_uid != ::geteuid() && ::fchown(dir.get(), ::geteuid(), static_cast<gid_t>(-1)) != 0)
    return sysError("chown", path, errno);
  if (::fchmod(dir.get(), 0700) != 0) return sysError("chmod", path, errno);
  return refuseLinksIn(dir.get(), path);
}

Result<std::string> readFile(const std::string& path) {
  return readFile(path, std::numeric_limits<size_t>::max() - 1);
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the bound tells a file that is too long.
    size_t want = std::min(sizeof buf, maxBytes + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) {
      ::close(fd);
      return errTooLarge(path, maxBytes);
    }
  }
  ::close(fd);
  return out;
}

Result<File> File::createTruncated(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path, errno);
  return File(fd, path);
}

Result<File> File::createNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path, errno);
  return File(fd, path);
}

Error File::write(std::string_view data) {
  if (!isOpen()) return Error::New("write " + path_ + ": file already closed");
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write", path_, errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error File::sync() {
  if (!isOpen()) return Error::New("sync " + path_ + ": file already closed");
  if (::fsync(static_cast<int>(handle_)) != 0) return sysError("sync", path_, errno);
  return {};
}

Error File::close() {
  if (!isOpen()) return {};
  int fd = static_cast<int>(handle_);
  handle_ = kNone;
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(fd) != 0) return sysError("close", path_, errno);
  return {};
}

Error renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sysError("rename " + from, to, errno);
  // The new name itself reaches the disk with its folder's entries; a folder
  // that cannot be synced (some file systems refuse) leaves the rename done.
  size_t slash = to.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysError("remove", path, errno);
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace korvid::platform
