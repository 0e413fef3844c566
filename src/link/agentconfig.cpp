#include "link/agentconfig.h"

#include <algorithm>

#include "link/sodium.h"

namespace korvid::link {

void writeJson(JsonWriter& w, const AgentConfig& c) {
  w.beginObject();
  w.key("version");
  w.string(c.Version);
  if (c.Thresholds && !c.Thresholds->empty()) {
    w.key("thresholds");
    korvid::writeJson(w, *c.Thresholds);
  }
  if (!c.Disabled.empty()) {
    w.key("disabled");
    korvid::writeJson(w, c.Disabled);
  }
  if (c.Intervals && !c.Intervals->empty()) {
    w.key("intervals");
    korvid::writeJson(w, *c.Intervals);
  }
  if (!c.SitePaths.empty()) {
    w.key("site_paths");
    korvid::writeJson(w, c.SitePaths);
  }
  w.endObject();
}

Error readJson(const Json& j, AgentConfig& c) {
  if (Error e = expectObject(j, "config")) return e;
  if (j.is_null()) return {};
  Error e;
  if ((e = readMember(j, "version", c.Version)) || (e = readMember(j, "thresholds", c.Thresholds)) ||
      (e = readMember(j, "disabled", c.Disabled)) || (e = readMember(j, "intervals", c.Intervals)) ||
      (e = readMember(j, "site_paths", c.SitePaths)))
    return e;
  return {};
}

Result<std::string> canonicalText(const AgentConfig& c) {
  JsonWriter w;
  w.beginObject();
  w.key("t");
  korvid::writeJson(w, c.Thresholds);
  w.key("d");
  if (c.Disabled.empty()) {
    w.null();
  } else {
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
  return hexLower(digest.data(), 6);
}

}  // namespace korvid::link
