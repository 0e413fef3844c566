// Child processes on Windows. The program starts suspended inside a job object
// that kills every process in it when the job is closed or terminated, so the
// program and all it started end together. Output arrives through two named
// pipes read with overlapped I/O, so one wait covers the output, the program's
// end and the context, and a read can be abandoned when the grace runs out.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <memory>

#include "platform/process/child_process.h"
#include "platform/process/child_process_found.h"
#include "platform/process/command_line.h"
#include "platform/winapi/handles_win32.h"
#include "platform/winapi/last_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

using Handle = ScopedHandle;

struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list) DeleteProcThreadAttributeList(list);
  }
};

bool equalFoldWide(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool lessFoldWide(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The variable's name of an environment entry; entries such as "=C:=C:\x" keep
// their leading "=" in the name.
std::wstring_view entryName(std::wstring_view entry) {
  size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

// The inherited environment with the overrides laid over it, as the sorted,
// double-NUL-terminated block CreateProcessW takes.
std::wstring environmentBlock(const ChildCommand& cmd) {
  std::vector<std::wstring> entries;
  if (LPWCH strings = GetEnvironmentStringsW()) {
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
      std::wstring entry(p);
      bool replaced = false;
      for (const auto& [k, v] : cmd.env) replaced = replaced || equalFoldWide(entryName(entry), widen(k));
      if (!replaced) entries.push_back(std::move(entry));
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [k, v] : cmd.env) entries.push_back(widen(k + "=" + v));
  std::stable_sort(entries.begin(), entries.end(), lessFoldWide);
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// A name no other pipe has: the process ID and random bytes.
std::wstring uniquePipeName() {
  unsigned char bytes[12] = {};
  BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::wstring name = L"\\\\.\\pipe\\korvid-child-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  const wchar_t* hex = L"0123456789abcdef";
  for (unsigned char b : bytes) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 15]);
  }
  return name;
}

// One output stream: the agent's overlapped end of a named pipe whose other
// end the child writes to.
struct Reader {
  Handle pipe;
  Handle event;
  OVERLAPPED ov{};
  std::vector<char> buf = std::vector<char>(65536);
  bool open = false;
  bool pending = false;
  std::string* into = nullptr;
  size_t limit = 0;
  bool overflow = false;

  ~Reader() { abandon(); }

  // Creates the pipe; the returned handle is the inheritable write end.
  Result<HANDLE> create() {
    std::wstring name = uniquePipeName();
    DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT;
    pipe.reset(CreateNamedPipeW(name.c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                       FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   mode | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
    if (!pipe && GetLastError() == ERROR_INVALID_PARAMETER) {
      pipe.reset(CreateNamedPipeW(
          name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
          mode, 1, 0, 65536, 0, nullptr));
    }
    if (!pipe) return wrapf("CreateNamedPipe : ", lastError(GetLastError()));
    event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return wrapf("CreateEvent : ", lastError(GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return wrapf("CreateFile (tube) : ", lastError(GetLastError()));
    open = true;
    return client;
  }

  // Reads what is there and starts the next read; stops at the end of output.
  void pump() {
    while (open) {
      DWORD n = 0;
      if (pending) {
        if (!GetOverlappedResult(pipe.get(), &ov, &n, FALSE)) {
          if (GetLastError() == ERROR_IO_INCOMPLETE) return;
          pending = false;
          open = false;
          return;
        }
        pending = false;
        take(n);
        continue;
      }
      ResetEvent(event.get());
      ov = OVERLAPPED{};
      ov.hEvent = event.get();
      if (ReadFile(pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov)) {
        pending = true;  // completed at once; its count comes from GetOverlappedResult
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
        return;
      }
      open = false;  // ERROR_BROKEN_PIPE: every writer is gone
      return;
    }
  }

  void take(DWORD n) {
    size_t room = limit - std::min(limit, into->size());
    into->append(buf.data(), std::min<size_t>(room, n));
    if (n > room) {
      overflow = true;
      abandon();
    }
  }

  // Stops reading; the buffer is not released before the system let go of it.
  void abandon() {
    if (pending) {
      CancelIoEx(pipe.get(), &ov);
      DWORD n = 0;
      GetOverlappedResult(pipe.get(), &ov, &n, TRUE);
      pending = false;
    }
    open = false;
  }
};

}  // namespace

bool fileExists(const std::string& path) {
  DWORD attrs = GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

ChildOutput runFound(const ContextPtr& ctx, const ChildCommand& cmd, const std::string& program) {
  ChildOutput result;

  Reader out, err;
  out.into = &result.out;
  err.into = &result.err;
  out.limit = err.limit = cmd.maxOutput;
  auto outClient = out.create();
  if (!outClient) {
    result.error = outClient.error();
    return result;
  }
  Handle outWrite(*outClient);
  auto errClient = err.create();
  if (!errClient) {
    result.error = errClient.error();
    return result;
  }
  Handle errWrite(*errClient);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul) {
    result.error = wrapf("CreateFile (NUL) : ", lastError(GetLastError()));
    return result;
  }

  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    result.error = wrapf("CreateJobObject : ", lastError(GetLastError()));
    return result;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    result.error = wrapf("SetInformationJobObject : ", lastError(GetLastError()));
    return result;
  }

  // Only the three standard handles are inherited, whatever else the agent
  // has open.
  HANDLE inherit[3] = {nul.get(), outWrite.get(), errWrite.get()};
  AttributeList attrs;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attrs.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    result.error = wrapf("InitializeProcThreadAttributeList : ", lastError(GetLastError()));
    return result;
  }
  attrs.list = list;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr)) {
    result.error = wrapf("UpdateProcThreadAttribute : ", lastError(GetLastError()));
    return result;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = errWrite.get();
  si.lpAttributeList = list;

  std::wstring app = widen(program);
  std::wstring line = widen(windowsCommandLine(cmd.program, cmd.args));
  std::wstring env = environmentBlock(cmd);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                          EXTENDED_STARTUPINFO_PRESENT,
                      env.data(), nullptr, &si.StartupInfo, &pi)) {
    result.error =
        wrapf("démarrage de « " + cmd.program + " » : ", lastError(GetLastError()));
    return result;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // In the job before it runs a single instruction, so nothing it starts can
  // slip out of it.
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    DWORD code = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    result.error = wrapf("AssignProcessToJobObject : ", lastError(code));
    return result;
  }
  ResumeThread(thread.get());
  thread.reset();
  result.started = true;
  // Only the child holds the write ends now: the pipes end when it and its
  // descendants are gone.
  outWrite.reset();
  errWrite.reset();
  nul.reset();

  // The context's end reaches the wait through this event; the callback may
  // still run after its registration ends, so it owns the event too.
  auto wake = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto registration = ctx->onDone([wake] {
    if (*wake) SetEvent(wake->get());
  });

  using Clock = std::chrono::steady_clock;
  bool exited = false, killed = false;
  DWORD exitCode = 0;
  std::optional<Clock::time_point> endedAt;
  Error failure;
  auto killJob = [&](Error why) {
    if (exited || killed) return;
    TerminateJobObject(job.get(), 1);
    killed = true;
    failure = std::move(why);
    endedAt = Clock::now();
  };

  out.pump();
  err.pump();
  for (;;) {
    // A child may write past the bound and exit before the pumps notice: the
    // overflow is still the run's failure.
    if ((out.overflow || err.overflow) && !failure) {
      Error tooLong = outputTooLongError(cmd.program, cmd.maxOutput);
      if (exited || killed) failure = std::move(tooLong);
      else killJob(std::move(tooLong));
    }
    if (!exited && !killed && ctx->done()) killJob(ctx->err());
    if (exited && !out.open && !err.open) break;
    DWORD timeout = INFINITE;
    if (endedAt) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt + cmd.grace -
                                                                        Clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<DWORD>(left.count());
    }
    HANDLE waits[4];
    DWORD n = 0;
    if (!exited) waits[n++] = process.get();
    if (!exited && !killed && *wake) waits[n++] = wake->get();
    if (out.pending) waits[n++] = out.event.get();
    if (err.pending) waits[n++] = err.event.get();
    if (n == 0) break;
    DWORD r = WaitForMultipleObjects(n, waits, FALSE, timeout);
    if (r == WAIT_FAILED) break;
    if (r == WAIT_TIMEOUT) continue;
    out.pump();
    err.pump();
    if (!exited && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.get(), &exitCode);
      exited = true;
      if (!endedAt) endedAt = Clock::now();
      // Whatever it started goes with it.
      TerminateJobObject(job.get(), 1);
    }
  }
  registration.reset();
  bool unfinished = out.open || err.open;
  out.abandon();
  err.abandon();
  job.reset();  // kills anything left in the job

  if (failure) {
    result.error = failure;
  } else if (exited) {
    result.exitCode = static_cast<int>(exitCode);
    if (exitCode != 0) {
      result.error = exitStatusError(static_cast<int>(exitCode));
    } else if (unfinished) {
      result.error = outputNotClosedError(cmd.program, cmd.grace);
    }
  }
  return result;
}

}  // namespace korvid::platform
