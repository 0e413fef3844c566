// The fleet page: one row per machine, the worst first, late machines marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage.h"

namespace korvid::cp {

// The page's body for these machines seen at nowMs (Unix milliseconds).
std::string fleetView(std::vector<FleetRow> rows, int64_t nowMs);

}  // namespace korvid::cp
