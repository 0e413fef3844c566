// Test helper: reads back what Windows shows of an executable (its version
// resource, as file properties and Get-Item .VersionInfo read it, and its
// manifest) and checks it against the version the build was given.
// Usage: version_info EXE VERSION; prints what it read, exits 1 on a mismatch.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Counted rather than stopping at the first, so one run lists every failed expectation; the count
// decides the exit status.
int mismatches = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("MISMATCH: %s\n", what);
    ++mismatches;
  }
}

std::string utf8(const wchar_t* w) {
  // With length -1 the count includes the final NUL, so the string gets n - 1 characters: "abc"
  // gives n = 4 and a string of 3. A failed conversion gives 0 and an empty result.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// One string of the version resource, in the first translation it lists.
std::string versionString(const std::vector<char>& block, const wchar_t* name) {
  struct Translation {
    WORD language, codePage;
  }* translations = nullptr;
  UINT size = 0;
  // The size is in bytes and must cover at least one language and code page pair before the pair
  // is read. The pointer leads into block, which has to outlive its use.
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &size) ||
      size < sizeof *translations)
    return {};
  wchar_t path[128];
  // The strings are filed under the pair as eight hex digits: language 0x0409 with code page
  // 0x04b0 gives \StringFileInfo\040904b0\ProductName.
  swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
           translations->codePage, name);
  wchar_t* value = nullptr;
  // A missing string comes back empty, which then shows up as a mismatch in the caller's
  // comparison.
  if (!VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &size) || !value)
    return {};
  return utf8(value);
}

}  // namespace

// Without a readable version resource the run ends at once with 1. After that, every check runs
// and prints before the status is chosen; wrong usage gives 2.
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: version_info EXE VERSION\n");
    return 2;
  }
  const std::string version = utf8(argv[2]);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    std::printf("MISMATCH: no version resource (%lu)\n", GetLastError());
    return 1;
  }
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(argv[1], 0, size, block.data())) {
    std::printf("MISMATCH: version resource unreadable (%lu)\n", GetLastError());
    return 1;
  }

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  std::string fixedVersion;
  // The root entry holds the numeric versions. If it is absent, fixed stays null and fixedVersion
  // empty, and both numeric checks below fail.
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) && fixed) {
    char text[64];
    // Each 32-bit half packs two numbers: 0x00010002 and 0x00030000 read as 1.2.3. The fourth
    // number, the low word of the second half, is left out because VERSION is compared in three
    // parts.
    std::snprintf(text, sizeof text, "%u.%u.%u", unsigned(HIWORD(fixed->dwFileVersionMS)),
                  unsigned(LOWORD(fixed->dwFileVersionMS)), unsigned(HIWORD(fixed->dwFileVersionLS)));
    fixedVersion = text;
  }
  const std::string product = versionString(block, L"ProductName");
  const std::string productVersion = versionString(block, L"ProductVersion");
  const std::string fileVersion = versionString(block, L"FileVersion");
  const std::string description = versionString(block, L"FileDescription");
  const std::string company = versionString(block, L"CompanyName");
  const std::string original = versionString(block, L"OriginalFilename");
  std::printf("file version (numbers): %s\nProductName: %s\nProductVersion: %s\nFileVersion: %s\n"
              "FileDescription: %s\nCompanyName: %s\nOriginalFilename: %s\n",
              fixedVersion.c_str(), product.c_str(), productVersion.c_str(), fileVersion.c_str(),
              description.c_str(), company.c_str(), original.c_str());
  expect(fixedVersion == version, "file version numbers");
  // The null test comes first so that a missing entry counts as a mismatch instead of being read.
  // This comparison covers all four numbers.
  expect(fixed && fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
             fixed->dwProductVersionLS == fixed->dwFileVersionLS,
         "product version numbers");
  expect(productVersion == version, "ProductVersion");
  expect(fileVersion == version, "FileVersion");
  expect(product == "Kestrelon korvid", "ProductName");
  expect(company == "Kestrelon", "CompanyName");
  expect(description == "Kestrelon korvid (agent de supervision)", "FileDescription");
  expect(original == "korvid.exe", "OriginalFilename");

  // The manifest: the execution level asked for and the systems declared.
  HMODULE image = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  // If the image can't be loaded or holds no such resource, the manifest stays empty and the three
  // checks on it fail.
  HRSRC found = image ? FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
  std::string manifest;
  if (found) {
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    // The resource isn't a C string, so its length comes from SizeofResource. The text is copied
    // here because the data goes away with FreeLibrary.
    if (data) manifest.assign(data, SizeofResource(image, found));
  }
  if (image) FreeLibrary(image);
  // A plain text search, not XML parsing: other spacing or another order of attributes in the
  // manifest would count as a mismatch.
  auto has = [&manifest](const char* s) { return manifest.find(s) != std::string::npos; };
  std::printf("manifest: %zu bytes\n", manifest.size());
  expect(has("<requestedExecutionLevel level=\"asInvoker\""), "manifest execution level");
  expect(has("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
         "manifest supported systems (Windows 10 and later)");
  expect(has(("version=\"" + version + ".0\"").c_str()), "manifest assembly version");
  return mismatches == 0 ? 0 : 1;
}
