/*
 * Reports the antivirus status, then what the threat log yields. Check gathers the log path, the
 * memory file, the state store and the log reader into one source, from which threatChecks works.
 */
#include "probes/probe_eset.h"

#include "platform/files.h"
#include "platform/platform.h"

namespace korvid::probes {

std::string esetLegacyStatePath() {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", "eset-log-state.json"});
}

std::string ESETProbe::statePath() const {
  return StatePath.empty() ? esetLegacyStatePath() : StatePath;
}

// Calling an empty std::function throws, so an unset exists counts as unavailable.
bool ESETProbe::Available() const { return facts.exists && facts.exists(kESETDataDir); }

std::vector<monitor::Check> ESETProbe::Check(const ContextPtr&) {
  // The status check comes first whatever it says; the detections follow it.
  std::vector<monitor::Check> checks{esetStatusCheck(facts.products())};
  ThreatLogSource src;
  src.logPath = logPath();
  src.statePath = statePath();
  src.state = State;
  src.read = facts.readLog;
  for (monitor::Check& c : threatChecks(src)) checks.push_back(std::move(c));
  return checks;
}

}  // namespace korvid::probes
