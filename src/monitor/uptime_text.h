// The short French text of an age or an uptime ("3 j 0 h", "5 h 0 min",
// "0 min"), shared by every probe that prints how long ago something happened.
#pragma once

#include <string>

#include "base/duration.h"

namespace korvid::monitor {

// Days and hours from one day on, hours and minutes from one hour on, else
// minutes; each unit truncated. A negative age (a time stamp in the future, a
// clock set back) is written as its absolute value after a minus sign, so that
// it shows rather than reading as "0 min".
std::string formatUptime(Duration d);

}  // namespace korvid::monitor
