// Linux has no Windows service manager or event log: the service commands that
// need them refuse, and the service host is never entered.
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <filesystem>

#include "base/text.h"
#include "platform/eventlog.h"
#include "platform/service_dispatch.h"
#include "platform/service_manager.h"

namespace korvid::platform {

namespace {
Error unavailable(const std::string& what) {
  return Error::New(what + ": not available on this system");
}
}  // namespace

const Error& ErrServiceNotActive() {
  static const Error err = Error::New("the service has not been started");
  return err;
}

Result<std::unique_ptr<ServiceManager>> connectServiceManager() {
  return unavailable("service control manager");
}

Result<std::shared_ptr<EventLog>> openEventLog(const std::string&) {
  return unavailable("event log");
}

Error runServiceDispatcher(const std::string&, ServiceCallbacks) {
  return unavailable("service dispatcher");
}

void endProcessNow(uint32_t code) { std::_Exit(static_cast<int>(code)); }

Result<std::string> executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::New("executable path: " + ec.message());
  return p.string();
}

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Error::New("current folder: " + ec.message());
  return cwd.string() + "/" + path;
}

bool equalFoldPaths(std::string_view a, std::string_view b) {
  // Simple case folding through the C library's Unicode tables of C.UTF-8.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  auto fold = [](std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
      Rune r = decodeRune(s, i);
      i += r.len;
      char32_t c = r.cp < 0 ? 0xFFFD : static_cast<char32_t>(r.cp);
      if (utf8) c = static_cast<char32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), utf8), utf8));
      out += c;
    }
    return out;
  };
  return fold(a) == fold(b);
}

}  // namespace korvid::platform
