// The ESET antivirus: its state as the Windows Security Center reports it, then
// one check per detection ESET logged since the previous run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "monitor/check.h"
#include "platform/wmi.h"
#include "probes/eset_status.h"
#include "probes/eset_threats.h"
#include "state/state.h"

namespace korvid::probes {

// ESET's data folder; the probe is registered only where it exists.
inline constexpr const char* kESETDataDir = "C:\\ProgramData\\ESET\\ESET Security";
inline constexpr const char* kESETLogPath = "C:\\ProgramData\\ESET\\ESET Security\\Logs\\virlog.dat";

// Where the probe reads its facts; tests script every answer.
struct ESETFacts {
  // The Security Center's antivirus products, or the query's failure.
  std::function<Result<std::vector<esetAVInstance>>()> products;
  // The threat log, at most maxBytes of it.
  std::function<Result<std::string>(const std::string& path, size_t maxBytes)> readLog;
  // Whether a file-status query on a path succeeds.
  std::function<bool(const std::string& path)> exists;
};

// The facts as this machine gives them.
ESETFacts systemESETFacts();

// The antivirus products that a WMI query routine lists in the Security Center.
using WmiEachFn = std::function<Error(const std::string& ns, const std::string& query,
                                      const platform::WmiVisitor& visit)>;
Result<std::vector<esetAVInstance>> securityCenterProducts(const WmiEachFn& wmiEach);

class ESETProbe : public monitor::Probe {
 public:
  std::string LogPath;    // empty: kESETLogPath
  std::string StatePath;  // empty: the default older memory file (esetLegacyStatePath)
  state::StatePtr State;  // may be absent; then the older file is the memory

  ESETFacts facts = systemESETFacts();

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "antivirus"; }
  std::string Type() const override { return "antivirus"; }
  std::optional<Duration> Interval() const override { return std::chrono::minutes(5); }
  bool Available() const;

  std::string logPath() const { return LogPath.empty() ? kESETLogPath : LogPath; }
  std::string statePath() const;
};

// "eset-log-state.json" in the Kestrelon folder under ProgramData.
std::string esetLegacyStatePath();

}  // namespace korvid::probes
