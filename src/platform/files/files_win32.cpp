// Win32 file layer: the state folder carries a protected access list for
// LocalSystem and the Administrators only, and state files reach the disk
// before they replace the former ones.
#include "platform/files/files.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

// Full access for LocalSystem (SY) and the built-in Administrators (BA), inherited
// by files and sub-folders (OICI); "P" stops inheritance from the parent folder.
// The Administrators (BA) own the folder.
constexpr wchar_t kStateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kReparseWhy = "jonction ou lien symbolique";

struct LocalFreer {
  void operator()(void* p) const {
    if (p) LocalFree(p);
  }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;


// "op path: message", wrapping ErrNotExist for a missing file or folder.
Error winError(const std::string& op, const std::string& path, DWORD code) {
  std::string text = op + " " + path + ": " + windowsErrorText(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return Error::Wrap(std::move(text), ErrNotExist());
  return Error::New(std::move(text));
}

// Where the folders that may need creating begin: after "C:\", "\\?\C:\" or
// "\\server\share\".
size_t firstCreatable(const std::wstring& w) {
  size_t i = 0;
  if (w.rfind(L"\\\\?\\", 0) == 0) i = 4;
  if (i == 0 && w.rfind(L"\\\\", 0) == 0) {
    // Skip the server and share names.
    size_t server = w.find(L'\\', 2);
    size_t share = server == std::wstring::npos ? server : w.find(L'\\', server + 1);
    return share == std::wstring::npos ? w.size() : share + 1;
  }
  if (w.size() >= i + 2 && w[i + 1] == L':') i += 2;
  while (i < w.size() && w[i] == L'\\') ++i;
  return i;
}

bool isDirectory(const std::wstring& w) {
  DWORD attrs = GetFileAttributesW(w.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

Error makeDirs(const std::wstring& w) {
  for (size_t i = firstCreatable(w); i <= w.size(); ++i) {
    if (i < w.size() && w[i] != L'\\') continue;
    if (w[i - 1] == L'\\') continue;
    std::wstring prefix = w.substr(0, i);
    if (isDirectory(prefix)) continue;
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      DWORD code = GetLastError();
      // Another process may have made it meanwhile.
      if (code == ERROR_ALREADY_EXISTS && isDirectory(prefix)) continue;
      return winError("mkdir", narrow(prefix), code);
    }
  }
  return {};
}

// The folder's full path, without the "\\?\" prefix or a final separator.
std::wstring comparable(const std::wstring& w) {
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n ? GetFullPathNameW(w.c_str(), n, full.data(), nullptr) : 0;
  full.resize(n);
  if (full.empty()) full = w;
  if (full.rfind(L"\\\\?\\", 0) == 0) full.erase(0, 4);
  while (full.size() > 1 && full.back() == L'\\') full.pop_back();
  return full;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && !b.empty() &&
         CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring envFolder(const wchar_t* name) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH + 1);
  return n && n <= MAX_PATH ? comparable(std::wstring(buf, n)) : std::wstring();
}

std::wstring systemFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = get(buf, MAX_PATH + 1);
  return n && n <= MAX_PATH ? comparable(std::wstring(buf, n)) : std::wstring();
}

// Why the folder is not korvid's to close, or nothing: a drive or share root,
// ProgramData itself and the Windows folders hold everyone's files, and a new
// access list on them would lock out every other program.
std::optional<std::string> sharedFolder(const std::wstring& w) {
  const std::wstring full = comparable(w);
  const bool driveRoot = full.size() == 2 && full[1] == L':';
  bool shareRoot = false;
  if (full.rfind(L"\\\\", 0) == 0) {
    size_t server = full.find(L'\\', 2);
    shareRoot = server == std::wstring::npos || full.find(L'\\', server + 1) == std::wstring::npos;
  }
  if (driveRoot || shareRoot) return "racine de volume";
  if (samePath(full, envFolder(L"ProgramData")) || samePath(full, envFolder(L"ALLUSERSPROFILE")))
    return "ProgramData";
  if (samePath(full, systemFolder(&GetWindowsDirectoryW)) || samePath(full, systemFolder(&GetSystemDirectoryW)))
    return "dossier système";
  return std::nullopt;
}

bool isReparsePoint(const std::wstring& w) {
  DWORD attrs = GetFileAttributesW(w.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct FindCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

// A junction or a link among the folder's entries would let the state file or
// its temporary file be written wherever it points.
Error refuseReparsePointsIn(const std::wstring& w, const std::string& path) {
  WIN32_FIND_DATAW found{};
  std::unique_ptr<void, FindCloser> find(FindFirstFileW((w + L"\\*").c_str(), &found));
  if (find.get() == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return {};
    return winError("list", path, code);
  }
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return errLinkRefused(path + "\\" + narrow(found.cFileName), kReparseWhy);
  } while (FindNextFileW(find.get(), &found));
  DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) return winError("list", path, code);
  return {};
}

}  // namespace

Error secureDir(const std::string& path) {
  if (path.empty()) return Error::New("mkdir: empty path");
  std::wstring w = winPath(path);
  if (std::optional<std::string> why = sharedFolder(w))
    return Error::Wrap(ErrSharedFolder().text() + " : " + path + " (" + *why + ")", ErrSharedFolder());
  if (isReparsePoint(w)) return errLinkRefused(path, kReparseWhy);
  if (Error e = makeDirs(w)) return e;

  // Held open without sharing deletion, the folder cannot be renamed and
  // replaced by a junction between the checks and the new security.
  ScopedHandle folder(CreateFileW(w.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (folder.get() == INVALID_HANDLE_VALUE) return winError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.get(), &info)) return winError("stat", path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return errLinkRefused(path, kReparseWhy);
  if (Error e = refuseReparsePointsIn(w, path)) return e;

  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kStateFolderSddl, SDDL_REVISION_1, &sd,
                                                            nullptr))
    return winError("ConvertStringSecurityDescriptorToSecurityDescriptorW", path, GetLastError());
  LocalMemory owned(sd);

  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted))
    return winError("GetSecurityDescriptorOwner", path, GetLastError());
  if (!owner) return winError("GetSecurityDescriptorOwner", path, ERROR_OBJECT_NOT_FOUND);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
    return winError("GetSecurityDescriptorDacl", path, GetLastError());
  if (!present || !dacl) return winError("GetSecurityDescriptorDacl", path, ERROR_OBJECT_NOT_FOUND);

  // The owner could always rewrite the list: a user who made the folder before
  // korvid was installed gives it up here. The entries are replaced whole;
  // files inside take the inherited ones.
  DWORD rc = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   owner, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return winError("SetNamedSecurityInfoW", path, rc);
  // Entries made before the new list took effect are looked at again.
  return refuseReparsePointsIn(w, path);
}

Result<std::string> readFile(const std::string& path) {
  return readFile(path, std::numeric_limits<size_t>::max() - 1);
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  ScopedHandle h(CreateFileW(winPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return winError("open", path, GetLastError());
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the bound tells a file that is too long.
    DWORD want = static_cast<DWORD>(std::min<size_t>(sizeof buf, maxBytes + 1 - out.size()));
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, want, &n, nullptr)) return winError("read", path, GetLastError());
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > maxBytes) return errTooLarge(path, maxBytes);
  }
  return out;
}

Result<File> File::createTruncated(const std::string& path) {
  HANDLE h = CreateFileW(winPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(h), path);
}

Result<File> File::createNew(const std::string& path) {
  // A link already at path makes the creation fail instead of being followed.
  HANDLE h = CreateFileW(winPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, GetLastError());
  return File(reinterpret_cast<intptr_t>(h), path);
}

Error File::write(std::string_view data) {
  if (!isOpen()) return Error::New("write " + path_ + ": file already closed");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return winError("write", path_, GetLastError());
    data.remove_prefix(n);
  }
  return {};
}

Error File::sync() {
  if (!isOpen()) return Error::New("sync " + path_ + ": file already closed");
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
    return winError("sync", path_, GetLastError());
  return {};
}

Error File::close() {
  if (!isOpen()) return {};
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = kNone;
  if (!CloseHandle(h)) return winError("close", path_, GetLastError());
  return {};
}

Error renameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(winPath(from).c_str(), winPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return winError("rename " + from, to, GetLastError());
  return {};
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(winPath(path).c_str())) return winError("remove", path, GetLastError());
  return {};
}

bool pathExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(winPath(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace korvid::platform
