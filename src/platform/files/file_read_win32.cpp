// Win32: a handle is opened with every sharing mode, so that an editor or the
// web server holding the file open does not stop the reading, and kept only
// when it is a disk file that is not a folder (a named pipe or a character
// device such as CON is refused before any read).
#include "platform/files/file_read.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <memory>

#include "platform/files/files.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error reason(DWORD code) {
  std::string text = windowsErrorText(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return Error::Wrap(std::move(text), ErrNotExist());
  return Error::New(std::move(text));
}

using Handle = ScopedHandle;

Result<PathFacts> factsOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return reason(GetLastError());
  PathFacts f;
  f.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.regular = !f.directory && GetFileType(h) == FILE_TYPE_DISK;
  f.key = {info.dwVolumeSerialNumber,
           (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return f;
}

struct LocalFreer {
  void operator()(void* p) const {
    if (p) LocalFree(p);
  }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// The service that owns the system's own files.
constexpr wchar_t kTrustedInstallerSid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool isTrustedInstaller(PSID sid) {
  PSID ti = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstallerSid, &ti)) return false;
  LocalMemory owned(ti);
  return EqualSid(sid, ti) != FALSE;
}

// The account korvid runs as: LocalSystem for the service, the person's own
// account in a console.
bool isProcessUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle held{token};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::unique_ptr<char[]> buf(new char[size]);
  if (!GetTokenInformation(token, TokenUser, buf.get(), size, &size)) return false;
  return EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid) != FALSE;
}

}  // namespace

Result<PathFacts> examinePath(const std::string& path) {
  // Attributes only, and folders too (backup semantics); links are followed.
  Handle file{CreateFileW(winPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.get() == INVALID_HANDLE_VALUE) return reason(GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return PathFacts{};
  return factsOf(file.get());
}

Result<RegularFile> RegularFile::open(const std::string& path) {
  HANDLE h = CreateFileW(winPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return reason(GetLastError());
  RegularFile file(reinterpret_cast<intptr_t>(h), {});
  if (GetFileType(h) != FILE_TYPE_DISK) return ErrNotRegular();
  Result<PathFacts> facts = factsOf(h);
  if (!facts) return facts.error();
  if (!facts->regular) return ErrNotRegular();
  file.key_ = facts->key;
  return file;
}

Result<RegularFile> RegularFile::open(const std::string& path, const FileKey& expected) {
  Result<RegularFile> file = open(path);
  if (file && file->key() != expected) return ErrNotRegular();
  return file;
}

Result<RegularFile> RegularFile::openNoLink(const std::string& path) {
  // The reparse point itself is opened, never what it points to; a folder
  // opens too (backup semantics) so that it is refused like any other
  // non-file.
  HANDLE h = CreateFileW(winPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return reason(GetLastError());
  RegularFile file(reinterpret_cast<intptr_t>(h), {});
  if (GetFileType(h) != FILE_TYPE_DISK) return ErrNotRegular();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return reason(GetLastError());
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ErrLink();
  Result<PathFacts> facts = factsOf(h);
  if (!facts) return facts.error();
  if (!facts->regular) return ErrNotRegular();
  file.key_ = facts->key;
  return file;
}

Result<bool> RegularFile::ownedBySystem() const {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetSecurityInfo(reinterpret_cast<HANDLE>(handle_), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return reason(rc);
  LocalMemory owned(sd);
  if (!owner) return false;
  return IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
         isTrustedInstaller(owner) || isProcessUser(owner);
}

Result<size_t> RegularFile::read(char* buf, size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr))
    return reason(GetLastError());
  return static_cast<size_t>(got);
}

RegularFile::~RegularFile() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace korvid::platform
