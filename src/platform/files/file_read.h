// Reading files that other people write without being held up by them: only a
// regular file is read — a FIFO, a device or a pipe is refused before anything
// could wait on it — and every file and folder carries an identity that all
// paths to it share. Paths are UTF-8.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace korvid::platform {

// Device and inode, or volume serial number and file index.
struct FileKey {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend auto operator<=>(const FileKey&, const FileKey&) = default;
};

struct PathFacts {
  bool directory = false;
  bool regular = false;  // a plain file: something that can be read to its end
  FileKey key;
};

// Wrapped by the refusal to read something that is not a regular file.
const Error& ErrNotRegular();

// Wrapped by the refusal to open a symbolic link (or another reparse point)
// where a file of korvid's own was wanted: "lien symbolique, non suivi".
const Error& ErrLink();

// What path names, links followed. Fails (wrapping ErrNotExist when nothing is
// there) with the system's reason as the whole text.
Result<PathFacts> examinePath(const std::string& path);

// A regular file open for reading, without refusing other programs its writes,
// renames or removal (a log stays writable); closed when it goes out of scope.
class RegularFile {
 public:
  RegularFile() = default;  // nothing open
  RegularFile(RegularFile&& o) noexcept : handle_(o.handle_), key_(o.key_) { o.handle_ = kNone; }
  RegularFile& operator=(RegularFile&& o) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Opens path if it names a regular file; anything else fails with
  // ErrNotRegular without being waited on. Failures carry the system's reason
  // as their whole text.
  static Result<RegularFile> open(const std::string& path);
  // Opens path, which examinePath has just found to be the regular file
  // `expected`, without examining it again: the file opened must still be
  // that one, and anything else put in its place since fails with
  // ErrNotRegular, without being waited on.
  static Result<RegularFile> open(const std::string& path, const FileKey& expected);
  // Opens path like open(path), except that a symbolic link or another reparse
  // point at path is refused with ErrLink instead of followed.
  static Result<RegularFile> openNoLink(const std::string& path);

  // Up to n bytes; 0 at the end of the file.
  Result<size_t> read(char* buf, size_t n);
  // The rest of the file, of at most maxBytes: a longer file fails with
  // "plus de N octets", wrapping ErrTooLarge, and is not read past the bound.
  Result<std::string> readAll(size_t maxBytes);
  // Whether the file belongs to the system: on Windows its owner is
  // LocalSystem, the Administrators, TrustedInstaller or the account korvid
  // runs as; elsewhere root or the user korvid runs as. Read from the open
  // file, so a name swapped since the open changes nothing.
  Result<bool> ownedBySystem() const;
  const FileKey& key() const { return key_; }

 private:
  static constexpr intptr_t kNone = -1;
  RegularFile(intptr_t h, FileKey key) : handle_(h), key_(key) {}
  intptr_t handle_ = kNone;  // a descriptor, or a Windows HANDLE
  FileKey key_;
};

// The whole content of the regular file at path, of at most maxBytes, through
// RegularFile::open: anything but a regular file fails with ErrNotRegular
// without being waited on, a missing one wraps ErrNotExist, and a longer one
// wraps ErrTooLarge.
Result<std::string> readRegularFile(const std::string& path, size_t maxBytes);

}  // namespace korvid::platform
