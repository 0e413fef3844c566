// Readers of the Linux /proc texts behind the processor and memory facts, kept
// pure (text in, facts out) so that every shape of those files is testable.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/system/system.h"

namespace korvid::platform {

// The first "cpu" line of /proc/stat, whose counters are in clock ticks
// (ticksPerSecond of them a second). Idle is idle + iowait; kernel is system +
// irq + softirq + steal plus that idle, so that kernel includes idle as the
// Windows counters do; user is user + nice (guest time is already inside user).
Result<SystemTimes> parseProcStat(std::string_view text, long ticksPerSecond);

// /proc/meminfo. Physical memory is MemTotal and MemAvailable; the commit limit
// stands for the page file total and CommitLimit − Committed_AS for what is left.
// Committed_AS exceeds CommitLimit when overcommit is allowed: what is left is
// then 0, never a wrapped difference. MemoryLoad is the used share in whole
// percent (100 minus the free percent, truncated). Linux has no counterpart of the
// virtual address space fields the probes do not read; they stay 0.
Result<MemoryStatus> parseMeminfo(std::string_view text);

}  // namespace korvid::platform
