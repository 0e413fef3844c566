// The probe configuration the control plane pushes in a report answer, kept in
// the state section "config", and its version: a short digest of a canonical
// text of its content, by which reports name the configuration in force.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "monitor/config.h"

namespace korvid::link {

// Site name → the paths that belong to it; a site sent with null paths keeps
// that null, since the version tells it apart from an empty list.
using SitePathMap = std::map<std::string, std::optional<std::vector<std::string>>>;

struct AgentConfig {
  std::string Version;
  // Absent and present-but-empty differ in the version ({"t":null} against
  // {"t":{}}), so the two maps that can be sent as {} are optional.
  std::optional<monitor::ThresholdMap> Thresholds;
  std::vector<std::string> Disabled;
  std::optional<std::map<std::string, int64_t>> Intervals;  // probe ID → whole seconds
  SitePathMap SitePaths;
};

// "version" always; "thresholds", "disabled", "intervals" and "site_paths" only
// when not empty.
void writeJson(JsonWriter& w, const AgentConfig& c);
Error readJson(const Json& j, AgentConfig& c);

// The compact text the version is the digest of: {"t":…,"d":…,"i":…[,"s":…]}.
Result<std::string> canonicalText(const AgentConfig& c);

// The first 6 bytes of the SHA-256 digest of the canonical text, in lowercase
// hexadecimal; the configuration's own Version plays no part. A configuration
// that cannot be encoded (a bound that is not a finite number) gives an empty
// version, which never matches a kept one.
std::string ComputeVersion(const AgentConfig& c);

}  // namespace korvid::link
