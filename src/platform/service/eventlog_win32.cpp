/*
 * Writes events to the Windows event log. openEventLog registers the source and hands its handle
 * to a shared WinEventLog, which deregisters it when the last owner lets go.
 */
#include <windows.h>

#include "platform/service/eventlog.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {

namespace {

constexpr DWORD kEventID = 1;

class WinEventLog : public EventLog {
 public:
  explicit WinEventLog(HANDLE h) : h_(h) {}
  // A copy would deregister the same handle twice.
  WinEventLog(const WinEventLog&) = delete;
  WinEventLog& operator=(const WinEventLog&) = delete;
  ~WinEventLog() override { DeregisterEventSource(h_); }

  void report(EventType type, std::string_view text) override {
    std::wstring w = widen(text);
    // The array only points into w, so w has to live until ReportEventW returns.
    LPCWSTR strings[1] = {w.c_str()};
    // The source may accept concurrent writes; a refused event is lost.
    (void)ReportEventW(h_, static_cast<WORD>(type), 0, kEventID, nullptr, 1, 0, strings, nullptr);
  }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::shared_ptr<EventLog>> openEventLog(const std::string& source) {
  HANDLE h = RegisterEventSourceW(nullptr, widen(source).c_str());
  if (!h) return lastError(GetLastError());
  return std::shared_ptr<EventLog>(std::make_shared<WinEventLog>(h));
}

}  // namespace korvid::platform
