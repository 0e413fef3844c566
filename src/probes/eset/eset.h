// The ESET antivirus: its state as the Windows Security Center reports it, then
// one check per detection ESET logged since the previous run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/probe.h"
#include "platform/com/wmi.h"
#include "platform/files/files.h"
#include "probes/defaults.h"
#include "probes/eset/eset_status.h"
#include "probes/eset/eset_threats.h"
#include "probes/kit.h"
#include "state/state.h"

namespace korvid::probes {

inline const ProbeInfo kESETInfo{"antivirus", "antivirus", defaults::kESETInterval};

// ESET's data folder; the probe is registered only where it exists.
inline constexpr const char* kESETDataDir = "C:\\ProgramData\\ESET\\ESET Security";
inline constexpr const char* kESETLogPath = "C:\\ProgramData\\ESET\\ESET Security\\Logs\\virlog.dat";

// "eset-log-state.json" in the Kestrelon folder under ProgramData.
std::string esetLegacyStatePath();

// What one run learnt: the Security Center's antivirus products (or the
// query's failure), and the checks of the detections logged since the previous
// run, which the threat log's own judgement (eset_threats.h) made as it moved
// its memory on.
struct ESETFacts {
  Result<std::vector<esetAVInstance>> products = std::vector<esetAVInstance>{};
  std::vector<monitor::Check> detections;
};

// The status check first whatever it says; the detections follow it.
std::vector<monitor::Check> judgeESET(const ESETFacts& facts);

// The antivirus products that a WMI query routine lists in the Security Center.
using WmiEachFn = std::function<Error(const std::string& ns, const std::string& query,
                                      const platform::WmiVisitor& visit)>;
Result<std::vector<esetAVInstance>> securityCenterProducts(const WmiEachFn& wmiEach);

// Where the probe reads its facts; tests script every answer.
struct ESETReading {
  // The Security Center's antivirus products, or the query's failure.
  std::function<Result<std::vector<esetAVInstance>>()> products = [] {
    return securityCenterProducts(platform::wmiEach);
  };
  // The threat log, opened for a reading front to back.
  OpenLog openLog = openThreatLog;
  // Whether a file-status query on a path succeeds.
  std::function<bool(const std::string& path)> exists = platform::pathExists;
  std::string LogPath;    // empty: kESETLogPath
  std::string StatePath;  // empty: the default older memory file (esetLegacyStatePath)

  std::string logPath() const { return LogPath.empty() ? kESETLogPath : LogPath; }
  std::string statePath() const;
  // Whether ESET's data folder is there.
  bool available() const { return exists && exists(kESETDataDir); }
};

// Not a kit probe: the threat log's position is memory between runs, kept in
// the state store (deps.state) or, without one, in the older memory file.
// The position reached by a run is stored only once the runner took its checks.
class ESETProbe final : public InfoProbe, public monitor::ChecksTakenListener {
 public:
  ESETProbe(const monitor::ProbeDeps& deps, ESETReading reading);

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  void ChecksTaken() override { threats_.Delivered(); }

 private:
  ESETReading reading_;
  ThreatLog threats_;  // its memory: deps.state, or without one the older file
};

monitor::ProbePtr newESETProbe(const monitor::ProbeDeps& deps, ESETReading reading = {});

// Whether this machine has ESET's data folder.
bool esetAvailable();

}  // namespace korvid::probes
