/*
 * Reads the service list and start configurations from the Windows service manager.
 * openServiceManager connects with just the rights to connect and enumerate, and the returned view
 * owns that connection. Both queries first learn the size they need, then read into an
 * AlignedBuffer and copy the results out before it is freed.
 */
#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/service/services.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {


// A buffer of n bytes aligned for the records the manager writes into it.
struct AlignedBuffer {
  // Rounds up to whole 8-byte words: 9 bytes give (9 + 7) / 8 = 2 words, 8 bytes give 1.
  explicit AlignedBuffer(DWORD n) : words((n + 7) / 8) {}
  BYTE* bytes() { return reinterpret_cast<BYTE*>(words.data()); }
  std::vector<uint64_t> words;
};

// The manager answers "more data" with the size it needs; a list that keeps
// growing between calls must not keep the probe asking forever.
constexpr int kEnumAttempts = 8;

// Whether the optional configuration record at level has a non-zero first word
// (the delayed flag, the trigger count).
bool config2Flag(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  // Fewer than four bytes cannot hold the DWORD copied below; needed also stays 0 when the sizing
  // call fails without giving a size.
  if (needed <= 3) return false;
  AlignedBuffer buf(needed);
  if (!QueryServiceConfig2W(service, level, buf.bytes(), needed, &needed)) return false;
  DWORD first = 0;
  memcpy(&first, buf.bytes(), sizeof first);
  return first != 0;
}

class Win32ServiceManager : public ServiceManagerView {
 public:
  explicit Win32ServiceManager(SC_HANDLE scm) : scm_(scm) {}

  Result<std::vector<ServiceEntry>> enumServices() override {
    DWORD size = 0;
    std::unique_ptr<AlignedBuffer> buf;
    for (int attempt = 0;; ++attempt) {
      // Starting again from resume 0 makes each pass fetch the whole list, so a retry never mixes
      // two partial ones.
      DWORD needed = 0, returned = 0, resume = 0;
      if (EnumServicesStatusExW(scm_.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                buf ? buf->bytes() : nullptr, size, &needed, &returned, &resume,
                                nullptr)) {
        std::vector<ServiceEntry> out;
        // The first pass has no buffer, so an empty list has to return before buf is dereferenced.
        if (returned == 0) return out;
        auto* e = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buf->bytes());
        out.reserve(returned);
        for (DWORD i = 0; i < returned; ++i) {
          out.push_back({e[i].lpServiceName ? narrow(e[i].lpServiceName) : std::string(),
                         e[i].lpDisplayName ? narrow(e[i].lpDisplayName) : std::string(),
                         e[i].ServiceStatusProcess.dwCurrentState});
        }
        return out;
      }
      DWORD err = GetLastError();
      // Gives up on any other error, or when the eighth pass still finds the buffer too small.
      if (err != ERROR_MORE_DATA || attempt + 1 >= kEnumAttempts) return lastError(err);
      // needed counts only the bytes still missing, so it is added: if 40000 bytes turn out 200
      // short, the next pass offers 40200.
      size += needed;
      buf = std::make_unique<AlignedBuffer>(size);
    }
  }

  std::optional<ServiceConfig> queryConfig(const std::string& name) override {
    ScopedServiceHandle svc(OpenServiceW(scm_.get(), widen(name).c_str(), SERVICE_QUERY_CONFIG));
    if (!svc) return std::nullopt;
    DWORD needed = 0;
    QueryServiceConfigW(svc.get(), nullptr, 0, &needed);
    // Still 0 when the sizing call failed for a reason other than the missing buffer.
    if (needed == 0) return std::nullopt;
    AlignedBuffer buf(needed);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.bytes());
    if (!QueryServiceConfigW(svc.get(), cfg, needed, &needed)) return std::nullopt;
    ServiceConfig out;
    out.startType = cfg->dwStartType;
    out.delayed = config2Flag(svc.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO);
    out.triggered = config2Flag(svc.get(), SERVICE_CONFIG_TRIGGER_INFO);
    return out;
  }

 private:
  ScopedServiceHandle scm_;
};

}  // namespace

Result<std::unique_ptr<ServiceManagerView>> openServiceManager() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!scm) return lastError(GetLastError());
  return std::unique_ptr<ServiceManagerView>(std::make_unique<Win32ServiceManager>(scm));
}

bool hasServiceManager() { return true; }

}  // namespace korvid::platform
