/*
 * Turns the text of /proc into CPU seconds and memory figures. The counters are totals since a
 * process started, so a caller measures a span by subtracting two readings. A process that has
 * gone reads as zero CPU time, not as an error.
 */
#include "cp_load/process_figures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace korvid::bench {

namespace {

// The fields of /proc/PID/stat after the command name, numbered as proc(5)
// numbers them (the state is field 3); empty when the process is gone.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name stands in parentheses and may itself hold spaces or a ')', so the split
  // starts after the last one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  // Three empty places make the indexes match the field numbers: fields[3] is the state.
  std::vector<std::string> fields(3);
  std::istringstream rest(text.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

double ticks(const std::vector<std::string>& f, int from, int to) {
  double sum = 0;
  for (int i = from; i <= to && i < static_cast<int>(f.size()); ++i) sum += std::stod(f[static_cast<size_t>(i)]);
  return sum / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double cpuSeconds(pid_t pid) { return ticks(statFields(pid), 14, 15); }

double treeCpuSeconds(pid_t pid) {
  // utime, stime, then the reaped children's cutime and cstime.
  double sum = ticks(statFields(pid), 14, 17);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; its fields are then empty and the size
    // test passes over it.
    const auto f = statFields(static_cast<pid_t>(std::stol(name)));
    // Field 4 is the parent's pid, so direct children count and their own live children do not.
    if (f.size() > 17 && f[4] == std::to_string(pid)) sum += ticks(f, 14, 17);
  }
  return sum;
}

long statusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(key) + ":";
  // The number is followed by " kB", where stol stops.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

}  // namespace korvid::bench
