#include "platform/host/procfs.h"

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace korvid::platform {
namespace {

std::optional<uint64_t> parseUint(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits on runs of blanks, dropping empty pieces.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Splits so as not to overflow: a busy many-core machine's tick counts times 10^7
// approach the 64-bit range.
uint64_t ticksTo100ns(uint64_t ticks, uint64_t hz) {
  constexpr uint64_t perSecond = 10'000'000;
  return ticks / hz * perSecond + ticks % hz * perSecond / hz;
}

}  // namespace

Result<SystemTimes> parseProcStat(std::string_view text, long ticksPerSecond) {
  if (ticksPerSecond <= 0) return Error::New("/proc/stat : fréquence d'horloge inconnue");
  for (const std::string& line : split(text, '\n')) {
    auto f = fields(line);
    if (f.empty() || f[0] != "cpu") continue;
    // user nice system idle [iowait irq softirq steal guest guest_nice]; older
    // kernels stop early, and the missing counters count as 0.
    if (f.size() < 5) return Error::New("/proc/stat : ligne cpu incomplète");
    uint64_t v[8] = {};
    for (size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
      auto n = parseUint(f[i + 1]);
      if (!n) return Error::New("/proc/stat : compteur illisible " + quote(f[i + 1]));
      v[i] = *n;
    }
    const auto [user, nice, system, idle, iowait, irq, softirq, steal] = v;
    uint64_t hz = static_cast<uint64_t>(ticksPerSecond);
    uint64_t idleAll = idle + iowait;
    return SystemTimes{ticksTo100ns(idleAll, hz),
                       ticksTo100ns(system + irq + softirq + steal + idleAll, hz),
                       ticksTo100ns(user + nice, hz)};
  }
  return Error::New("/proc/stat : ligne cpu absente");
}

Result<MemoryStatus> parseMeminfo(std::string_view text) {
  std::map<std::string, uint64_t, std::less<>> bytes;
  for (const std::string& line : split(text, '\n')) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto f = fields(std::string_view(line).substr(colon + 1));
    if (f.empty()) continue;
    auto n = parseUint(f[0]);
    if (!n) continue;  // not a counter this reader needs to understand
    uint64_t scale = f.size() > 1 && f[1] == "kB" ? 1024 : 1;
    bytes[line.substr(0, colon)] = *n * scale;
  }
  uint64_t got[4];
  const char* names[4] = {"MemTotal", "MemAvailable", "CommitLimit", "Committed_AS"};
  for (int i = 0; i < 4; ++i) {
    auto it = bytes.find(names[i]);
    if (it == bytes.end()) return Error::New(std::string("/proc/meminfo : ") + names[i] + " absent");
    got[i] = it->second;
  }
  const auto [total, avail, commitLimit, committed] = got;
  if (total == 0) return Error::New("/proc/meminfo : MemTotal nul");
  MemoryStatus m;
  m.TotalPhys = total;
  m.AvailPhys = avail;
  // Free percent truncated, as Windows reports it, so a load of 99.2 % shows 100.
  uint64_t freePct = avail >= total ? 100 : avail * 100 / total;
  m.MemoryLoad = static_cast<uint32_t>(100 - freePct);
  m.TotalPageFile = commitLimit;
  m.AvailPageFile = committed >= commitLimit ? 0 : commitLimit - committed;
  return m;
}

}  // namespace korvid::platform
