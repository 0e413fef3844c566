#include "pushed_config.h"

#include <array>
#include <string_view>

#include "base/text.h"
#include "link/agentconfig.h"

namespace korvid::cp {

namespace {

// The agent ignores members it does not know; in a hand-written answer file such
// a member is a typo that would silently push an empty configuration.
Error unknownMember(const Json& config) {
  static constexpr std::array<std::string_view, 5> known = {"version", "thresholds", "disabled", "intervals",
                                                            "site_paths"};
  for (auto it = config.begin(); it != config.end(); ++it) {
    bool found = false;
    for (auto k : known) found = found || equalFoldAscii(it.key(), k);
    if (!found) return Error::New("unknown member \"" + it.key() + "\"");
  }
  return {};
}

}  // namespace

Result<link::AgentConfig> pushedConfig(const Json& config) {
  if (!config.is_object()) return Error::New("want an object");
  if (Error e = unknownMember(config)) return e;
  link::AgentConfig c;
  if (Error e = link::readJson(config, c)) return e;
  // The agent keeps a received configuration without its empty members, and
  // checks the kept copy against its version at the next start: the version must
  // be that of the configuration without them, and so must what is sent.
  if (c.Thresholds && c.Thresholds->empty()) c.Thresholds.reset();
  if (c.Intervals && c.Intervals->empty()) c.Intervals.reset();
  c.Version = link::ComputeVersion(c);
  if (c.Version.empty()) return Error::New("cannot be encoded (a bound that is not a finite number?)");
  return c;
}

}  // namespace korvid::cp
