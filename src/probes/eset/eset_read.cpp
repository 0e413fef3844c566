/*
 * Builds the ESET probe and runs its check. The constructor derives the threat log source from the
 * stored reading and the shared state, and each check judges the product list together with what
 * that source returns.
 */
#include "probes/eset/eset.h"

#include "platform/files/path.h"

namespace korvid::probes {

std::string esetLegacyStatePath() {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", "eset-log-state.json"});
}

std::string ESETReading::statePath() const {
  return StatePath.empty() ? esetLegacyStatePath() : StatePath;
}

namespace {

ThreatLogSource threatSource(const ESETReading& reading, state::StatePtr st) {
  ThreatLogSource src;
  src.logPath = reading.logPath();
  src.statePath = reading.statePath();
  src.state = std::move(st);
  if (reading.openLog) src.open = reading.openLog;
  return src;
}

}  // namespace

// The source is made from reading_ because the parameter has been moved from by then; this relies
// on reading_ being declared before threats_.
ESETProbe::ESETProbe(const monitor::ProbeDeps& deps, ESETReading reading)
    : InfoProbe(kESETInfo), reading_(std::move(reading)), threats_(threatSource(reading_, deps.state)) {}

std::vector<monitor::Check> ESETProbe::Check(const ContextPtr& ctx) {
  ESETFacts facts;
  facts.products = reading_.products();
  facts.detections = threats_.Run(ctx);
  return judgeESET(facts);
}

monitor::ProbePtr newESETProbe(const monitor::ProbeDeps& deps, ESETReading reading) {
  return std::make_shared<ESETProbe>(deps, std::move(reading));
}

bool esetAvailable() { return ESETReading{}.available(); }

}  // namespace korvid::probes
