/*
 * Gathers the facts of one antivirus run, the Security Center products and the new log detections,
 * and leaves every verdict to judgeESET.
 */
#include "probes/eset.h"

#include "platform/platform.h"

namespace korvid::probes {

std::string esetLegacyStatePath() {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", "eset-log-state.json"});
}

std::string ESETReading::statePath() const {
  // The path matters only without a state store; with one, threatChecks ignores it.
  return StatePath.empty() ? esetLegacyStatePath() : StatePath;
}

std::vector<monitor::Check> ESETProbe::Check(const ContextPtr&) {
  ESETFacts facts;
  facts.products = reading_.products();
  ThreatLogSource src;
  src.logPath = reading_.logPath();
  src.statePath = reading_.statePath();
  src.state = state_;
  src.read = reading_.readLog;
  // threatChecks stores the new count before returning, so detections dropped after this call are
  // not read again.
  facts.detections = threatChecks(src);
  return judgeESET(facts);
}

monitor::ProbePtr newESETProbe(const monitor::ProbeDeps& deps, ESETReading reading) {
  return std::make_shared<ESETProbe>(deps, std::move(reading));
}

bool esetAvailable() { return ESETReading{}.available(); }

}  // namespace korvid::probes
