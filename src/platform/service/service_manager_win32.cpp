// The service control manager through advapi32, every handle owned by a
// ScopedServiceHandle so that each way out closes it.
#include <windows.h>

#include <utility>
#include <vector>

#include "platform/service/service_manager.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

namespace {


// The trailing backslash lets a source name be appended directly to form its key path.
constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// Kept unexpanded: the value is written as REG_EXPAND_SZ, so whoever reads it expands
// %SystemRoot%.
constexpr wchar_t kEventMessageFile[] = L"%SystemRoot%\\System32\\EventCreate.exe";
constexpr DWORD kEventTypes =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;  // 7

// One open service. It owns the handle its methods work on, so the service stays open until the
// object is destroyed.
class WinService : public Service {
 public:
  explicit WinService(ScopedServiceHandle h) : h_(std::move(h)) {}

  Result<uint32_t> state() override {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h_.get(), &st)) return lastError(GetLastError());
    return static_cast<uint32_t>(st.dwCurrentState);
  }

  // The status that ControlService fills in is dropped; a caller who needs to know when the
  // service has stopped has to poll state().
  Error stop() override {
    SERVICE_STATUS st{};
    if (ControlService(h_.get(), SERVICE_CONTROL_STOP, &st)) return {};
    DWORD code = GetLastError();
    // Wrapping ErrServiceNotActive lets callers tell a service that was not running from a real
    // failure, while the text stays that of Windows.
    if (code == ERROR_SERVICE_NOT_ACTIVE)
      return Error::Wrap(windowsErrorText(code), ErrServiceNotActive());
    return lastError(code);
  }

  Error start() override {
    if (!StartServiceW(h_.get(), 0, nullptr)) return lastError(GetLastError());
    return {};
  }

  // Asks twice: the first call has no buffer and only learns the size, the second fills a buffer
  // of that size.
  Result<std::string> commandLine() override {
    DWORD needed = 0;
    QueryServiceConfigW(h_.get(), nullptr, 0, &needed);
    DWORD code = GetLastError();
    // The sizing call is expected to fail with exactly this code; another one, such as access
    // denied, is the real error.
    if (code != ERROR_INSUFFICIENT_BUFFER) return lastError(code);
    // QUERY_SERVICE_CONFIGW holds pointers: the buffer must be aligned for them.
    std::vector<uint64_t> buf(needed / sizeof(uint64_t) + 1);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    // The extra word makes up for the rounding down: 300 bytes needed give 37 + 1 = 38 words, or
    // 304 bytes.
    if (!QueryServiceConfigW(h_.get(), cfg, static_cast<DWORD>(buf.size() * sizeof(uint64_t)),
                             &needed))
      return lastError(GetLastError());
    // The path lies inside buf, so it is converted to a string of its own before buf is freed.
    return cfg->lpBinaryPathName ? narrow(cfg->lpBinaryPathName) : std::string();
  }

  // DeleteService only marks the service for deletion; it disappears once it has stopped and its
  // open handles are closed.
  Error remove() override {
    if (!DeleteService(h_.get())) return lastError(GetLastError());
    return {};
  }

 private:
  ScopedServiceHandle h_;
};

class WinServiceManager : public ServiceManager {
 public:
  explicit WinServiceManager(ScopedServiceHandle h) : h_(std::move(h)) {}

  Result<std::unique_ptr<Service>> open(const std::string& name) override {
    ScopedServiceHandle s(OpenServiceW(h_.get(), widen(name).c_str(), SERVICE_ALL_ACCESS));
    if (!s.get()) return lastError(GetLastError());
    return std::unique_ptr<Service>(new WinService(std::move(s)));
  }

  Result<std::unique_ptr<Service>> create(const ServiceSpec& spec) override {
    std::wstring name = widen(spec.name), display = widen(spec.displayName),
                 command = widen(spec.commandLine);
    // No account: the service runs as LocalSystem.
    ScopedServiceHandle s(CreateServiceW(h_.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                         SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr));
    if (!s.get()) return lastError(GetLastError());
    std::wstring description = widen(spec.description);
    // The structure wants a pointer to writable text, hence a named string and data() instead of a
    // temporary.
    SERVICE_DESCRIPTIONW d{description.data()};
    if (!ChangeServiceConfig2W(s.get(), SERVICE_CONFIG_DESCRIPTION, &d)) {
      // The service already exists here, so it is deleted again to keep a failed create from
      // leaving one without its description. The error code is read first because DeleteService
      // may overwrite it.
      DWORD code = GetLastError();
      DeleteService(s.get());
      return lastError(code);
    }
    return std::unique_ptr<Service>(new WinService(std::move(s)));
  }

  Error registerEventSource(const std::string& name) override {
    std::wstring path = std::wstring(kEventLogKey) + widen(name);
    ScopedRegKey key;
    DWORD disposition = 0;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, key.put(), &disposition);
    if (rc != ERROR_SUCCESS) return lastError(static_cast<DWORD>(rc));
    // RegCreateKeyExW also succeeds on a key that is already there, and only the disposition tells
    // the two apart. Returning here leaves the existing source's values untouched.
    if (disposition == REG_OPENED_EXISTING_KEY)
      return Error::New("event source " + name + " already exists");
    // sizeof counts bytes and includes the terminating null, as the registry expects for string
    // data.
    rc = RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(kEventMessageFile), sizeof(kEventMessageFile));
    if (rc != ERROR_SUCCESS) return lastError(static_cast<DWORD>(rc));
    DWORD types = kEventTypes;
    rc = RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&types), sizeof(types));
    if (rc != ERROR_SUCCESS) return lastError(static_cast<DWORD>(rc));
    return {};
  }

  Error removeEventSource(const std::string& name) override {
    std::wstring path = std::wstring(kEventLogKey) + widen(name);
    // RegDeleteKeyW removes the key together with its values, but fails if the key has subkeys.
    LSTATUS rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    if (rc != ERROR_SUCCESS) return lastError(static_cast<DWORD>(rc));
    return {};
  }

 private:
  ScopedServiceHandle h_;
};

}  // namespace

const Error& ErrServiceNotActive() {
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const Error err = Error::New("the service has not been started");
  return err;
}

Result<std::unique_ptr<ServiceManager>> connectServiceManager() {
  // The two null arguments select the local machine and its active service database.
  ScopedServiceHandle h(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!h.get()) return lastError(GetLastError());
  return std::unique_ptr<ServiceManager>(new WinServiceManager(std::move(h)));
}

}  // namespace korvid::platform
