// Backup job results: the newest job events of the event log first, the backup
// server's own shell module when the log holds none.
#pragma once

#include <vector>

#include "monitor/probe.h"
#include "probes/defaults.h"
#include "probes/kit.h"
#include "probes/veeam/vbr_shell.h"
#include "probes/veeam/veeam_checks.h"
#include "probes/veeam/veeam_facts.h"

namespace korvid::probes {

inline const ProbeInfo kVeeamInfo{"backup:veeam", "backup", defaults::kVeeamInterval};

// The event log channels asked, in order.
inline constexpr const char* kVeeamChannels[] = {"Veeam Backup", "Veeam Agent", "Application"};

// What one run learnt. Without elevation nothing is asked; the backup server
// is asked only when no channel holds a job event.
struct VeeamFacts {
  bool elevated = false;
  std::vector<veeamEvent> events;  // the backup software's job events, channel by channel
  Error channelErr;                // the last channel that could not be read
  VBRAnswer server;                // the server's sessions, or why it could not be asked
  Instant now;
};

// One check per job from the events (the latest of each job), else the server's
// checks, else one "backup:veeam" summary saying why there are none.
std::vector<monitor::Check> judgeVeeam(const VeeamFacts& facts, Duration staleAfter);

// The calls the reading makes (veeam_facts.h); tests script them.
struct VeeamReading : VeeamCalls {
  Duration staleAfter = defaults::kVeeamStaleAfter;

  Result<VeeamFacts> operator()(const ContextPtr& ctx) const;
};

monitor::ProbePtr newVeeamProbe(const monitor::ProbeDeps& deps, VeeamReading reading = {});

// True when the backup software's registry key exists.
bool veeamAvailable();

}  // namespace korvid::probes
