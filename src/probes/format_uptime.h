// The French short form of an age or an uptime: "3 j 0 h", "5 h 0 min", "0 min".
#pragma once

#include "base/duration.h"

#include <string>

namespace korvid::probes {

std::string formatUptime(Duration d);

}  // namespace korvid::probes
