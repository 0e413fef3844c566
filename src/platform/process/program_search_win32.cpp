// Finding programs on Windows: the PATH walk with its PATHEXT names, the
// system folder, and the trust put in a folder read from its security
// descriptor.
#include "platform/process/program_search.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
// clang-format on

#include <algorithm>
#include <vector>

#include "platform/files/folder_trust_win32.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

bool hasFolder(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// The names to try for a program: with an executable extension of its own as
// it is, else with each executable extension of PATHEXT. Batch files are left
// out on purpose: Windows would run them through cmd.exe, a shell.
std::vector<std::string> candidateNames(const std::string& name) {
  std::vector<std::string> exts;
  std::string pathext = getEnv("PATHEXT").value_or(".COM;.EXE");
  size_t start = 0;
  while (start <= pathext.size()) {
    size_t end = pathext.find(';', start);
    if (end == std::string::npos) end = pathext.size();
    std::string ext = lowerAscii(pathext.substr(start, end - start));
    start = end + 1;
    if (ext == ".exe" || ext == ".com") exts.push_back(ext);
  }
  if (exts.empty()) exts = {".exe", ".com"};
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of("\\/");
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    std::string ext = lowerAscii(name.substr(dot));
    if (ext == ".exe" || ext == ".com") return {name};
  }
  std::vector<std::string> names;
  for (const auto& e : exts) names.push_back(name + e);
  return names;
}

bool allows(const PathFilter& filter, const std::string& path) { return !filter || filter(path); }

// The first of names in dir (empty: names as they are) that exists and passes.
std::optional<std::string> firstIn(const std::string& dir, const std::vector<std::string>& names,
                                   const PathFilter& programAllowed) {
  for (const auto& n : names) {
    std::string candidate = dir.empty() ? n : dir + "\\" + n;
    if (fileExists(candidate) && allows(programAllowed, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> searchPath(const std::string& name, const PathFilter& folderAllowed,
                                      const PathFilter& programAllowed) {
  if (name.empty()) return std::nullopt;
  auto names = candidateNames(name);
  if (hasFolder(name)) return firstIn("", names, programAllowed);
  std::string path = getEnv("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
    // Only absolute folders: a relative one would find programs in whatever
    // folder the agent happens to run in.
    bool absolute = (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) ||
                    dir.rfind("\\\\", 0) == 0;
    if (!absolute) continue;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    if (!allows(folderAllowed, dir)) continue;
    if (auto found = firstIn(dir, names, programAllowed)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> lookPath(const std::string& name) { return searchPath(name, {}, {}); }

bool trustedFolder(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, nullptr, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return false;
  bool trusted = adminOnlyWritable(sd);
  LocalFree(sd);
  return trusted;
}

// Program files inherit from their folder; the folder's test is the one made.
std::optional<std::string> lookTrustedPath(const std::string& name) {
  return searchPath(name, trustedFolder, {});
}

std::optional<std::string> systemProgram(const std::string& relative) {
  wchar_t buf[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  std::string dir = narrow(std::wstring_view(buf, n));
  std::string rel = relative;
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return firstIn(dir, candidateNames(rel), {});
}

}  // namespace korvid::platform
