#include "platform/system/procfs_host.h"

#include <algorithm>
#include <charconv>
#include <iterator>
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

// The first blank-separated piece of line; empty when there is none.
std::string_view firstField(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t end = line.find_first_of(" \t", start);
  return line.substr(start, end == std::string_view::npos ? end : end - start);
}

// The line that starts rest, without its line end; rest moves past it.
std::string_view nextLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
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
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = nextLine(rest);
    // Only the total line is split into its counters.
    if (firstField(line) != "cpu") continue;
    auto f = fields(line);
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
  constexpr std::string_view names[4] = {"MemTotal", "MemAvailable", "CommitLimit", "Committed_AS"};
  // Of a counter named twice, the last readable line counts.
  std::optional<uint64_t> bytes[4];
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = nextLine(rest);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto named = std::find(std::begin(names), std::end(names), line.substr(0, colon));
    if (named == std::end(names)) continue;  // not a counter this reader needs
    auto f = fields(line.substr(colon + 1));
    if (f.empty()) continue;
    auto n = parseUint(f[0]);
    if (!n) continue;
    uint64_t scale = f.size() > 1 && f[1] == "kB" ? 1024 : 1;
    bytes[named - std::begin(names)] = *n * scale;
  }
  uint64_t got[4];
  for (int i = 0; i < 4; ++i) {
    if (!bytes[i]) return Error::New("/proc/meminfo : " + std::string(names[i]) + " absent");
    got[i] = *bytes[i];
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
