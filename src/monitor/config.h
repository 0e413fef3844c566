// The monitoring options the command line fills and the module is built from,
// one threshold rule's bounds, and the two parsers behind -threshold and -disable.
#pragma once

#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/json.h"
#include "base/json_read.h"

namespace korvid::monitor {

// One rule's bounds; either may be absent, and a rule with neither still takes
// part in matching (it then gives the probe's own defaults).
struct Threshold {
  std::optional<double> Warn;  // "warn", left out when absent
  std::optional<double> Crit;  // "crit", left out when absent

  friend bool operator==(const Threshold&, const Threshold&) = default;
};

void writeJson(JsonWriter& w, const Threshold& t);
Error readJson(const Json& j, Threshold& t);

using ThresholdMap = std::map<std::string, Threshold>;

// The JSON member names in the comments belong to the record, although the agent
// itself never reads or writes a Config as JSON.
struct Config {
  Duration Tick{};                           // "tick"
  Duration ProbeTimeout{};                   // "probe_timeout"
  int Hysteresis = 0;                        // "hysteresis"
  std::map<std::string, Duration> Intervals; // "intervals": probe ID → cadence
  ThresholdMap Thresholds;                   // "thresholds": pattern → bounds
  std::vector<std::string> Disabled;         // "disabled": filter patterns
  std::string ApacheURL;                     // "apache_url"
  // 64-bit like the command-line integer it comes from.
  int64_t ApacheMaxWorker = 0;               // "apache_max_worker"
  Duration FPMPoolTimeout{};                 // "fpm_pool_timeout"
  int FPMConcurrency = 0;                    // "fpm_concurrency"
};

// Reads "pattern=warn/crit" rules separated by commas. A blank text gives no map
// at all; a malformed piece is reported on err and skipped, so the map may come
// back empty. A later rule for the same pattern replaces an earlier one.
std::optional<ThresholdMap> ParseThresholds(std::string_view text, std::ostream& err = std::cerr);

// The pieces between commas as written (spaces and empty pieces kept: the filter
// trims and drops them); an empty list for a blank text.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace korvid::monitor
