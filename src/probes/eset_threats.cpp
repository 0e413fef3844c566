#include "probes/eset_threats.h"

#include <algorithm>

#include "monitor/hysteresis.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "state/atomic_write.h"

namespace korvid::probes {
namespace {

monitor::Check logCheck(monitor::Status s, std::string msg) {
  return monitor::mkCheck("antivirus:log", "antivirus", s, std::move(msg));
}

// Whole seconds since 1970, rounded down; the zero instant is 1 January of year 1.
int64_t unixSeconds(const Instant& t) {
  constexpr int64_t kZeroInstantUnix = -62'135'596'800;
  if (t.isZero()) return kZeroInstantUnix;
  int64_t ns = t.unixNanos();
  int64_t s = ns / 1'000'000'000;
  if (ns % 1'000'000'000 < 0) --s;
  return s;
}

std::optional<int64_t> loadFromFile(const std::string& path) {
  Result<std::string> text = platform::readFile(path, 4096);
  if (!text) return std::nullopt;
  Result<Json> j = parseJson(*text);
  if (!j) return std::nullopt;
  esetLogState s;
  if (readJson(*j, s)) return std::nullopt;
  return s.last_count;
}

}  // namespace

void writeJson(JsonWriter& w, const esetLogState& s) {
  w.beginObject();
  w.key("last_count");
  w.integer(s.last_count);
  w.endObject();
}

Error readJson(const Json& j, esetLogState& s) {
  if (Error e = expectObject(j, "eset_log")) return e;
  return readMember(j, "last_count", s.last_count);
}

std::optional<int64_t> loadESETLogStateFrom(const state::StatePtr& st, const std::string& path) {
  if (!st) return loadFromFile(path);
  esetLogState s;
  if (!st->Get(kESETLogSection, s)) return std::nullopt;
  return s.last_count;
}

void saveESETLogStateTo(const state::StatePtr& st, const std::string& path, int64_t count) {
  // Both memories are written only when the count changed, so a quiet log
  // costs no disk write every five minutes.
  if (std::optional<int64_t> old = loadESETLogStateFrom(st, path); old && *old == count) return;
  esetLogState s{count};
  if (st) {
    (void)st->PutNow(kESETLogSection, s);  // kept in memory for the next flush
    return;
  }
  JsonWriter w;
  writeJson(w, s);
  if (Result<std::string> text = w.finish()) (void)state::writeAtomic(path, *text);
}

monitor::Check threatCheck(const ESETThreat& t) {
  std::string id = "antivirus:threat:";
  if (t.ObjectHash.empty())
    id += std::to_string(t.ID) + ":" + std::to_string(unixSeconds(t.Time));
  else
    id += t.ObjectHash;
  std::string message = "détection ESET : ";
  message.append(t.Infiltration).append(" (").append(t.Object).append(")");
  monitor::Check c =
      monitor::mkCheck(std::move(id), "antivirus", monitor::Status::Crit, std::move(message));
  c = monitor::with(std::move(c), "user", std::string(t.User));
  c = monitor::with(std::move(c), "prog_name", std::string(t.ProgName));
  c = monitor::with(std::move(c), "virus_db", std::string(t.VirusDB));
  c = monitor::with(std::move(c), "detected_at", t.Time.local().dateMinute());
  if (!t.ObjectHash.empty())
    c = monitor::with(std::move(c), "object_hash", std::string(t.ObjectHash));
  // A detection is reported by one run only: held back by hysteresis it would
  // never get past warn, since no second result of it follows.
  return monitor::immediate(std::move(c));
}

std::vector<monitor::Check> threatChecks(const ThreatLogSource& src) {
  auto read = src.read ? src.read
                       : [](const std::string& p, size_t max) { return platform::readFile(p, max); };
  Result<std::string> log = read(src.logPath, src.maxBytes);
  if (!log) {
    // No log yet is the normal state of a machine where ESET never found anything.
    if (is(log.error(), platform::ErrNotExist())) return {};
    return {logCheck(monitor::Status::Unknown,
                     "journal des menaces ESET illisible : " + log.error().text())};
  }

  // A negative count cannot come from this code; it reads as no memory at all.
  int64_t stored = std::max<int64_t>(0, loadESETLogStateFrom(src.state, src.statePath).value_or(0));
  const Bytes bytes(reinterpret_cast<const uint8_t*>(log->data()), log->size());
  // Counting alone tells whether the log was replaced or shortened; a second
  // pass decodes only the new records, and at most the ones that are reported.
  ESETThreatLog tail = ParseESETThreatLogTail(bytes, static_cast<size_t>(stored), src.maxChecks);
  if (static_cast<uint64_t>(stored) > tail.count()) {
    stored = 0;
    tail = ParseESETThreatLogTail(bytes, 0, src.maxChecks);
  }

  std::vector<monitor::Check> checks;
  checks.reserve(tail.records().size() + 1);
  for (const ESETThreat& t : tail.records()) checks.push_back(threatCheck(t));
  const size_t fresh = tail.count() - static_cast<size_t>(stored);
  if (fresh > tail.records().size()) {
    checks.push_back(monitor::immediate(monitor::mkCheck(
        "antivirus:threat:more", "antivirus", monitor::Status::Crit,
        std::to_string(fresh - tail.records().size()) + " autres détections ESET non détaillées (" +
            std::to_string(src.maxChecks) + " au plus par passage)")));
  }
  saveESETLogStateTo(src.state, src.statePath, static_cast<int64_t>(tail.count()));
  return checks;
}

}  // namespace korvid::probes
