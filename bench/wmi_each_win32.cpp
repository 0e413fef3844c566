// wmiEach over and over, with the process's private bytes before and after: a
// COM object, VARIANT or BSTR left behind by a call shows as growth that scales
// with the number of calls. Windows only; built by the windows preset and run
// under Wine or on Windows:
//
//   cmake --build --preset windows --target korvid_wmi_bench
//   export WINEPREFIX=/tmp/korvid-wine-bench    # any prefix; Wine makes it on first use
//   scripts/wine-run.sh build/windows/bench/korvid_wmi_bench.exe [calls] [options]
//
// options: --apartment-per-call (see below), --timeout S (per call).
//
// calls is 10000 by default. Two rounds: every call on the main thread, then
// every call on a thread of its own, the way the runner's probe tasks make them.
//
// The bench holds the process's multithreaded apartment for its whole run, as
// the agent does from its start (platform/com_hold.h); each wmiEach still
// enters and leaves COM on its own thread. --apartment-per-call leaves that
// hold out: every call then builds and tears down the apartment, and under Wine
// the 64th call of the process never returns (see com_hold.h for why). An
// object a call fails to release shows with the hold as well: it stays in a
// live apartment instead of being swept away with a dead one.
//
// Every call is watched: one that has not returned after the timeout (30 s by
// default) is reported with the round, the calls completed and the private
// bytes at that moment, and the bench ends with exit code 3 instead of hanging.
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/com/com_hold.h"
#include "platform/com/wmi.h"

namespace {

using korvid::platform::WmiObject;
using Clock = std::chrono::steady_clock;

// The process's private committed bytes. Wine leaves PrivateUsage at 0 and
// keeps the same figure in PagefileUsage, as Windows also does.
uint64_t privateBytes() {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                            sizeof pmc))
    return 0;
  return pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
}

// What the watchdog reads: which round runs, how many of its calls returned,
// and when the call in progress started (0 between calls).
struct Progress {
  std::atomic<const char*> roundName{"warm-up"};
  std::atomic<long> completed{0};
  std::atomic<Clock::rep> callStarted{0};
};

// Ends the process when a call outlives the timeout: the stuck call cannot be
// cancelled, and its thread may hold locks that an orderly exit would wait on.
class Watchdog {
 public:
  Watchdog(Progress& progress, std::chrono::seconds timeout)
      : progress_(progress), timeout_(timeout), thread_([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    stop_ = true;
    thread_.join();
  }

 private:
  void watch() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Clock::rep started = progress_.callStarted;
      if (started == 0 || Clock::now() - Clock::time_point(Clock::duration(started)) < timeout_)
        continue;
      std::printf(
          "STALL %s: call %ld did not return within %lld s; %ld calls completed; "
          "private bytes now=%llu\n",
          progress_.roundName.load(), progress_.completed.load() + 1,
          static_cast<long long>(timeout_.count()), progress_.completed.load(),
          static_cast<unsigned long long>(privateBytes()));
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 3);
    }
  }

  Progress& progress_;
  std::chrono::seconds timeout_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool oneCall(size_t& captionBytes) {
  korvid::Error err = korvid::platform::wmiEach(
      "ROOT\\CIMV2", "SELECT Caption FROM Win32_OperatingSystem", [&](const WmiObject& o) {
        if (auto v = o.property("Caption")) captionBytes += v->text.size();
      });
  if (err) std::fprintf(stderr, "wmiEach: %s\n", err.text().c_str());
  return !err;
}

// Runs the calls and prints one line; false when a call failed.
bool round(Progress& progress, const char* name, long calls, bool freshThread) {
  size_t captionBytes = 0;
  bool ok = true;
  auto call = [&] {
    progress.callStarted = Clock::now().time_since_epoch().count();
    if (freshThread)
      std::thread([&] { ok = oneCall(captionBytes) && ok; }).join();
    else
      ok = oneCall(captionBytes) && ok;
    progress.callStarted = 0;
    ++progress.completed;
  };
  // Warm-up: the first calls load WMI's libraries and fill its caches once.
  progress.roundName = name;
  progress.completed = 0;
  for (int i = 0; i < 20 && ok; ++i) call();
  progress.completed = 0;
  const uint64_t before = privateBytes();
  const auto start = Clock::now();
  for (long i = 0; i < calls && ok; ++i) call();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t after = privateBytes();
  const long done = progress.completed;
  std::printf(
      "%-18s calls=%ld  private bytes before=%llu after=%llu growth=%lld  "
      "%.2f ms/call  caption bytes read=%zu\n",
      name, done, static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
      static_cast<long long>(after) - static_cast<long long>(before),
      done ? seconds * 1000 / done : 0.0, captionBytes);
  std::fflush(stdout);
  return ok;
}

int usage() {
  std::fprintf(stderr, "usage: korvid_wmi_bench [calls] [--apartment-per-call] [--timeout S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 10000;
  long timeoutSeconds = 30;
  bool holdApartment = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--apartment-per-call") == 0) {
      holdApartment = false;
    } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      timeoutSeconds = std::strtol(argv[++i], nullptr, 10);
      if (timeoutSeconds <= 0) return usage();
    } else {
      calls = std::strtol(argv[i], nullptr, 10);
      if (calls <= 0) return usage();
    }
  }

  std::unique_ptr<korvid::platform::ComProcessHold> hold;
  if (holdApartment) {
    hold = std::make_unique<korvid::platform::ComProcessHold>();
    if (!hold->held()) {
      std::fprintf(stderr, "the process's COM apartment could not be held\n");
      return 1;
    }
  }
  std::printf("start: private bytes=%llu  apartment %s  timeout per call %ld s\n",
              static_cast<unsigned long long>(privateBytes()),
              holdApartment ? "held for the run" : "built and torn down by each call",
              timeoutSeconds);
  std::fflush(stdout);

  Progress progress;
  bool ok;
  {
    Watchdog watchdog(progress, std::chrono::seconds(timeoutSeconds));
    ok = round(progress, "same thread", calls, false) &&
         round(progress, "thread per call", calls, true);
  }
  return ok ? 0 : 1;
}
