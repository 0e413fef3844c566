// File operations the agent's state needs from the operating system: a folder
// closed to everyone but the system and administrators, a file written to stable
// storage, and a rename that replaces its target. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace korvid::platform {

// Wrapped by every failure that means "no such file or folder".
const Error& ErrNotExist();

// Wrapped by the refusal to restrict a folder that others share: "dossier
// partagé, non restreint".
const Error& ErrSharedFolder();

// Wrapped by the refusal of a link where the protected folder is: "lien refusé
// dans le dossier protégé".
const Error& ErrLinkRefused();
// "lien refusé dans le dossier protégé : path (what)", wrapping ErrLinkRefused
// (for the backends).
Error errLinkRefused(const std::string& path, const std::string& what);

// Creates the folder and its missing parents, then restricts the folder to the
// system and the administrators: owner the Administrators and a protected
// access list (LocalSystem and Administrators, full access, inherited by files
// and sub-folders) on Windows; owner the running user (root for the agent) and
// mode 0700 elsewhere. The owner is set too because an owner may always rewrite
// the access list: a user who made the folder before korvid was installed would
// otherwise keep it. Runs on every write, so a folder opened up by hand is
// closed again. A folder that is not korvid's to close (world-writable or
// sticky here; a drive root, ProgramData itself or the system folder on
// Windows) is refused with ErrSharedFolder and left as it is. A link at the
// folder or among its entries (a symbolic link; on Windows any reparse point,
// junctions included) could send the secrets written there elsewhere: it is
// refused with ErrLinkRefused and nothing is changed through it.
Error secureDir(const std::string& path);

// The whole content of a file.
Result<std::string> readFile(const std::string& path);
// The whole content of a file of at most maxBytes; a longer file is an error
// (wrapping ErrTooLarge) and is not read past the bound.
Result<std::string> readFile(const std::string& path, size_t maxBytes);
const Error& ErrTooLarge();
// "read path: file larger than N bytes", wrapping ErrTooLarge (for the backends).
Error errTooLarge(const std::string& path, size_t maxBytes);

// A file open for writing; closed when it goes out of scope.
class File {
 public:
  File() = default;
  File(File&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = kNone; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return handle_ != kNone; }
  Error write(std::string_view data);  // all of it
  Error sync();                        // down to stable storage
  Error close();

  // Creates or truncates path for writing only (owner read and write, mode 0600,
  // where the system has modes).
  static Result<File> createTruncated(const std::string& path);
  // Creates path, failing when it exists already, even as a link, which is
  // never followed (owner read and write, mode 0600, where the system has
  // modes).
  static Result<File> createNew(const std::string& path);
  // createNew of prefix followed by 16 random hexadecimal digits: a name
  // nobody could have prepared beforehand.
  static Result<File> createUnique(const std::string& prefix);

  const std::string& path() const { return path_; }

 private:
  static constexpr intptr_t kNone = -1;
  File(intptr_t h, std::string path) : handle_(h), path_(std::move(path)) {}
  intptr_t handle_ = kNone;  // a descriptor, or a Windows HANDLE
  std::string path_;         // for error texts
};

// Renames from over to, replacing an existing file, durably where the system
// offers it.
Error renameReplacing(const std::string& from, const std::string& to);

Error removeFile(const std::string& path);

// Whether a file-status query on path succeeds (a file or a folder is there and
// can be looked at); any failure is false.
bool pathExists(const std::string& path);

}  // namespace korvid::platform
