/*
 * Linux side of the process helpers: it probes, kills and sets variables through POSIX calls, and
 * reads /proc to tell a zombie from a live process. processGone polls goneNow every 20 ms until
 * the time is up.
 */
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "child_process_support.h"

namespace korvid::testing {

std::string childHelperPath() { return KORVID_CHILD_HELPER; }

namespace {
bool goneNow(int64_t pid) {
  // Signal 0 delivers nothing and only tests that the pid can be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  // A killed grandchild may wait as a zombie for a parent that never reaps.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold ')', so the last one counts: in "42 (a) b) Z 1" the
  // state is two characters after it.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}
}  // namespace

bool processGone(int64_t pid, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (!goneNow(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void killProcess(int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

void setEnvForTest(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace korvid::testing
