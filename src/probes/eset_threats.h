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
#include "base/json_read.h"
#include "monitor/check.h"
#include "monitor/defaults.h"
#include "probes/eset_log.h"
#include "state/state.h"

namespace korvid::probes {

// The memory between runs.
struct esetLogState {
  int64_t last_count = 0;
};
void writeJson(JsonWriter& w, const esetLogState& s);
Error readJson(const Json& j, esetLogState& s);

inline constexpr const char* kESETLogSection = "eset_log";

// The stored count and whether one was found. With a store the section is read,
// else the standalone file at path; anything unreadable is "none found".
std::optional<int64_t> loadESETLogStateFrom(const state::StatePtr& st, const std::string& path);
// Stores count: in the store (written at once, and only when the section is
// missing, unreadable or holds another count), else in the standalone file.
// Failures are not reported.
void saveESETLogStateTo(const state::StatePtr& st, const std::string& path, int64_t count);

struct ThreatLogSource {
  std::string logPath;    // the threat log
  std::string statePath;  // the standalone memory file, used without a store
  state::StatePtr state;  // may be absent
  size_t maxBytes = defaults::kESETMaxLogBytes;
  size_t maxChecks = defaults::kESETMaxThreatChecks;
  // The file reading; tests script its answers.
  std::function<Result<std::string>(const std::string& path, size_t maxBytes)> read;
};

// The checks of one run, in record order (possibly none).
std::vector<monitor::Check> threatChecks(const ThreatLogSource& src);

// The crit check of one detection.
monitor::Check threatCheck(const ESETThreat& t);

}  // namespace korvid::probes
