// wmiEach over and over, with the process's private bytes before and after: a
// COM object, VARIANT or BSTR left behind by a call shows as growth that scales
// with the number of calls. Windows only; run it under Wine or on Windows:
//   korvid_wmi_bench [calls]          (10000 by default)
// Two rounds: every call on the main thread, then every call on a thread of its
// own, the way the runner's probe tasks make them.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/wmi.h"

namespace {

using korvid::platform::WmiObject;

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

bool oneCall(size_t& captionBytes) {
  korvid::Error err = korvid::platform::wmiEach(
      "ROOT\\CIMV2", "SELECT Caption FROM Win32_OperatingSystem", [&](const WmiObject& o) {
        if (auto v = o.property("Caption")) captionBytes += v->text.size();
      });
  if (err) std::fprintf(stderr, "wmiEach: %s\n", err.text().c_str());
  return !err;
}

// Runs the calls and prints one line; false when a call failed.
bool round(const char* name, long calls, bool freshThread) {
  size_t captionBytes = 0;
  bool ok = true;
  auto call = [&] {
    if (freshThread)
      std::thread([&] { ok = oneCall(captionBytes) && ok; }).join();
    else
      ok = oneCall(captionBytes) && ok;
  };
  // Warm-up: the first calls load WMI's libraries and fill its caches once.
  for (int i = 0; i < 20 && ok; ++i) call();
  const uint64_t before = privateBytes();
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls && ok; ++i) call();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t after = privateBytes();
  std::printf(
      "%-22s calls=%ld  private bytes before=%llu after=%llu growth=%lld  "
      "%.2f ms/call  caption bytes read=%zu\n",
      name, calls, static_cast<unsigned long long>(before), static_cast<unsigned long long>(after),
      static_cast<long long>(after) - static_cast<long long>(before), seconds * 1000 / calls,
      captionBytes);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: korvid_wmi_bench [calls]\n");
    return 2;
  }
  std::printf("start: private bytes=%llu\n", static_cast<unsigned long long>(privateBytes()));
  bool ok = round("same thread", calls, false) && round("thread per call", calls, true);
  return ok ? 0 : 1;
}
