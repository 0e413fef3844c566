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
#include "monitor/threshold.h"

namespace korvid::monitor {

void writeJson(JsonWriter& w, const Threshold& t);
Error readJson(const Json& j, Threshold& t);

using ThresholdMap = std::map<std::string, Threshold>;  // the same type as ThresholdRules

// The JSON member names in the comments belong to the record, although the agent
// itself never reads or writes a Config as JSON.
struct Config {
  Duration Tick{};                           // "tick"
  Duration ProbeTimeout{};                   // "probe_timeout"
  int Hysteresis = 0;                        // "hysteresis"
  std::map<std::string, Duration> Intervals; // "intervals": probe ID → cadence
  ThresholdMap Thresholds;                   // "thresholds": pattern → bounds
  std::vector<std::string> Disabled;         // "disabled": filter patterns
  // The four members below belong to the record (the command line fills the
  // first two) although nothing in this agent reads them; they stay so that the
  // options keep their full shape.
  std::string ApacheURL;                     // "apache_url"
  // 64-bit like the command-line integer it comes from.
  int64_t ApacheMaxWorker = 0;               // "apache_max_worker"
  Duration FPMPoolTimeout{};                 // "fpm_pool_timeout"
  int FPMConcurrency = 0;                    // "fpm_concurrency"
};

// The options with the running agent's defaults for unset (zero or negative)
// tick, probe budget and hysteresis.
Config completeConfig(Config cfg);

// Reads "pattern=warn/crit" rules separated by commas. A blank text gives no map
// at all; a malformed piece is reported on err and skipped, so the map may come
// back empty. A later rule for the same pattern replaces an earlier one.
std::optional<ThresholdMap> ParseThresholds(std::string_view text, std::ostream& err = std::cerr);

// The pieces between commas as written (spaces and empty pieces kept: the filter
// trims and drops them); an empty list for a blank text.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace korvid::monitor
