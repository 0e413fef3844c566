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
// The bench holds the process's multithreaded apartment open for its whole run
// (CoIncrementMTAUsage); each wmiEach still enters and leaves COM on its own
// thread. Without that hold, the apartment is built and torn down again on
// every call. Wine registers the WMI scripting locator as apartment-threaded,
// so each call also gets a fresh host thread for it, and the previous host
// thread's teardown (which stops the process's RPC listening) races the new
// one starting it: within some tens to a few hundred calls a host thread waits
// forever for an RPC server thread that has already gone, and the call never
// returns. --apartment-per-call leaves the apartment unheld to show that.
// Holding it hides no leak: an object a call fails to release then stays in a
// live apartment instead of being swept away with a dead one.
//
// Every call is watched: one that has not returned after the timeout (30 s by
// default) is reported with the round, the calls completed and the private
// bytes at that moment, and the bench ends with exit code 3 instead of hanging.
#include <windows.h>
#include <combaseapi.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/wmi.h"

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
  std::atomic<const char*> round{"warm-up"};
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
          progress_.round.load(), progress_.completed.load() + 1,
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
  progress.round = name;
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

  CO_MTA_USAGE_COOKIE apartmentHold = nullptr;
  if (holdApartment) {
    HRESULT hr = CoIncrementMTAUsage(&apartmentHold);
    if (FAILED(hr)) {
      std::fprintf(stderr, "CoIncrementMTAUsage: 0x%08lX\n", static_cast<unsigned long>(hr));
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
  if (apartmentHold) CoDecrementMTAUsage(apartmentHold);
  return ok ? 0 : 1;
}
