// The judgement of backup job results: one check per job, from an event of the
// event log or from a session the backup server reported.
#pragma once

#include <vector>

#include "monitor/check.h"
#include "probes/veeam/vbr_sessions.h"
#include "probes/veeam/veeam_events.h"

namespace korvid::probes {

// Per job name (the empty one included) the event with the latest time; an
// event replaces the kept one only when strictly later, so on equal times the
// first met stays. Groups in order of first appearance.
std::vector<veeamEvent> latestPerJob(const std::vector<veeamEvent>& events);

monitor::Check jobCheck(const veeamEvent& ev, Instant now, Duration staleAfter);
monitor::Check vbrCheck(const vbrSession& s, Instant now, Duration staleAfter);

}  // namespace korvid::probes
