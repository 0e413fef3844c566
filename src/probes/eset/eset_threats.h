// New detections in ESET's threat log: one crit check per record that was not
// in the log at the previous run. What "previous" means is one number, the count
// of records seen last time, kept in the state section "eset_log" (or, without a
// state store, in a small JSON file of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/context.h"
#include "base/json_read.h"
#include "monitor/check.h"
#include "probes/defaults.h"
#include "probes/eset/eset_log.h"
#include "state/state.h"

namespace korvid::probes {

// The memory between runs: how many records of the log were reported, and a
// digest of the log's first record, which tells a log replaced since (also by
// a longer one) from the same log grown. Older memories have no digest.
struct esetLogState {
  int64_t last_count = 0;
  std::optional<std::string> first_record;  // 16 hex digits
};
void writeJson(JsonWriter& w, const esetLogState& s);
Error readJson(const Json& j, esetLogState& s);

inline constexpr const char* kESETLogSection = "eset_log";

// The stored memory, if any. With a store the section is read, else the
// standalone file at path; anything unreadable is "none found".
std::optional<esetLogState> loadESETLogFrom(const state::StatePtr& st, const std::string& path);
// The stored count alone.
std::optional<int64_t> loadESETLogStateFrom(const state::StatePtr& st, const std::string& path);
// Stores the memory: in the store (written at once, and only when the section
// is missing, unreadable or holds something else), else in the standalone
// file. Failures are not reported.
void saveESETLogTo(const state::StatePtr& st, const std::string& path, const esetLogState& s);
void saveESETLogStateTo(const state::StatePtr& st, const std::string& path, int64_t count);

// The threat log read front to back: each call gives the next bytes into buf
// (at most cap), 0 at the end.
using LogChunks = std::function<Result<size_t>(char* buf, size_t cap)>;
// Opens the log at path for such a reading.
using OpenLog = std::function<Result<LogChunks>(const std::string& path)>;
// The log opened beside its writer, which keeps it open.
Result<LogChunks> openThreatLog(const std::string& path);

struct ThreatLogSource {
  std::string logPath;    // the threat log
  std::string statePath;  // the standalone memory file, used without a store
  state::StatePtr state;  // may be absent
  size_t chunk = defaults::kESETReadChunk;
  size_t maxChecks = defaults::kESETMaxThreatChecks;
  size_t maxRecordBytes = defaults::kESETMaxRecordBytes;
  size_t maxRunBytes = defaults::kESETMaxRunBytes;
  OpenLog open = openThreatLog;  // tests script its answers
};

// The detections logged since the last run whose checks were delivered. A run
// keeps the position it reached aside; Delivered() stores it once the run's
// checks were taken, so a run whose checks were dropped (one that missed its
// budget) is read again by the next. Runs never overlap; Delivered() is called
// between them.
class ThreatLog {
 public:
  explicit ThreatLog(ThreatLogSource src) : src_(std::move(src)) {}

  // The checks of one run, in record order (possibly none).
  std::vector<monitor::Check> Run(const ContextPtr& ctx);
  // The last run's checks were taken: its position becomes the memory.
  void Delivered();

  const ThreatLogSource& source() const { return src_; }

 private:
  // The end of the log as the previous run saw it: a last record that the
  // file ends inside is taken as whole only once a run finds it unchanged,
  // since ESET may be writing it.
  struct Seen {
    uint64_t size = 0;
    size_t count = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };

  ThreatLogSource src_;
  std::optional<esetLogState> pending_;
  std::optional<Seen> seen_;
};

// The check of one detection.
monitor::Check threatCheck(const ESETThreat& t);

}  // namespace korvid::probes
