// The service dispatcher. StartServiceCtrlDispatcherW calls the service's main
// function without any context, so the callbacks of the one service this
// process hosts are reached through a pointer set for the dispatcher's lifetime.
#include <windows.h>

#include <mutex>

#include "platform/service/service_dispatch.h"
#include "platform/service/service_manager.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

namespace {

struct Hosted {
  std::wstring name;
  ServiceCallbacks callbacks;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::mutex mu;  // one status report at a time
  SERVICE_STATUS last{};
};

Hosted* hosted = nullptr;  // set only while runServiceDispatcher runs

class StatusReporter : public ServiceStatusSink {
 public:
  explicit StatusReporter(Hosted& h) : h_(h) {}
  void report(const ServiceStatus& s) override { set(s.state, s.accepts, NO_ERROR); }

  void set(DWORD state, DWORD accepts, DWORD exitCode) {
    std::lock_guard lock(h_.mu);
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = state;
    st.dwControlsAccepted = accepts;
    st.dwWin32ExitCode = exitCode;
    // Pending states promise progress within the hint.
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
      st.dwCheckPoint = h_.last.dwCheckPoint + 1;
      st.dwWaitHint = 15000;
    }
    h_.last = st;
    SetServiceStatus(h_.statusHandle, &st);
  }

 private:
  Hosted& h_;
};

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* h = static_cast<Hosted*>(context);
  ServiceRequest r;
  r.control = control;
  {
    std::lock_guard lock(h->mu);
    r.current = {static_cast<uint32_t>(h->last.dwCurrentState),
                 static_cast<uint32_t>(h->last.dwControlsAccepted)};
  }
  if (h->callbacks.onRequest) h->callbacks.onRequest(r);
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  Hosted* h = hosted;
  if (!h) return;
  h->statusHandle = RegisterServiceCtrlHandlerExW(h->name.c_str(), handler, h);
  if (!h->statusHandle) return;
  StatusReporter status(*h);
  uint32_t exitCode = h->callbacks.run(status);
  status.set(SERVICE_STOPPED, 0, exitCode);
}

}  // namespace

Error runServiceDispatcher(const std::string& name, ServiceCallbacks callbacks) {
  Hosted h;
  h.name = widen(name);
  h.callbacks = std::move(callbacks);
  hosted = &h;
  SERVICE_TABLE_ENTRYW table[] = {{h.name.data(), serviceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  DWORD code = ok ? 0 : GetLastError();
  hosted = nullptr;
  if (!ok) return lastError(code);
  return {};
}

}  // namespace korvid::platform

namespace korvid::platform {

void endProcessNow(uint32_t code) { ExitProcess(code); }

}  // namespace korvid::platform
