// The fleet page: one row per machine, silent machines first, then the worst,
// with a search by name and filters by status and versions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fleet_filter.h"
#include "storage.h"

namespace korvid::cp {

// The page's body for these machines seen at nowMs (Unix milliseconds), those
// the filter passes listed; silentAfterMs: a fixed silence threshold, 0 for
// three report intervals.
std::string fleetView(std::vector<FleetRow> rows, int64_t nowMs, const FleetFilter& filter = {},
                      int64_t silentAfterMs = 0);

}  // namespace korvid::cp
