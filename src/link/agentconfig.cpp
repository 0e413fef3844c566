/*
 * Maps the pushed configuration to and from JSON and derives its version. ComputeVersion hashes
 * what canonicalText writes, so a change to key names, key order or null handling there changes
 * the version of the same content.
 */
#include "link/agentconfig.h"

#include <algorithm>

#include "base/json_record.h"
#include "link/crypto.h"

namespace korvid::link {

template <RecordOf<AgentConfig> R, class Members>
void jsonMembers(R& c, Members& m) {
  m("version", c.Version);
  m("thresholds", c.Thresholds, written::unlessEmpty);  // absent or {}
  m("disabled", c.Disabled, written::unlessEmpty);
  m("intervals", c.Intervals, written::unlessEmpty);  // absent or {}
  m("site_paths", c.SitePaths, written::unlessEmpty);
}

void writeJson(JsonWriter& w, const AgentConfig& c) { writeRecord(w, c); }

Error readJson(const Json& j, AgentConfig& c) { return readRecord(j, "config", c); }

Result<std::string> canonicalText(const AgentConfig& c) {
  JsonWriter w;
  w.beginObject();
  w.key("t");
  korvid::writeJson(w, c.Thresholds);
  w.key("d");
  if (c.Disabled.empty()) {
    w.null();
  } else {
    // Sorted in a copy, so that ["b","a"] and ["a","b"] give the same version while the
    // configuration keeps its own order.
    std::vector<std::string> sorted = c.Disabled;
    std::sort(sorted.begin(), sorted.end());  // byte order: std::string compares as unsigned char
    korvid::writeJson(w, sorted);
  }
  w.key("i");
  korvid::writeJson(w, c.Intervals);
  if (!c.SitePaths.empty()) {
    w.key("s");
    korvid::writeJson(w, c.SitePaths);
  }
  w.endObject();
  return w.finish();
}

std::string ComputeVersion(const AgentConfig& c) {
  Result<std::string> text = canonicalText(c);
  if (!text) return {};
  Bytes digest = sha256(*text);
  // Six bytes make twelve hexadecimal characters.
  return hexLower(digest.data(), 6);
}

}  // namespace korvid::link
