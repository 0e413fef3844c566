// Processor times and memory status, the facts the CPU and memory probes read.
// The shapes follow what the probes judge; each backend maps its own counters
// onto them.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace korvid::platform {

// Cumulative processor times since boot, summed over all processors, in 100 ns
// units. Kernel time includes idle time, so busy time is kernel + user - idle.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

Result<SystemTimes> systemTimes();

// Memory status in bytes, MemoryLoad in percent (0 to 100). TotalPageFile is the
// commit limit (physical memory plus page files), AvailPageFile what is left of it.
struct MemoryStatus {
  uint32_t MemoryLoad = 0;
  uint64_t TotalPhys = 0;
  uint64_t AvailPhys = 0;
  uint64_t TotalPageFile = 0;
  uint64_t AvailPageFile = 0;
  uint64_t TotalVirtual = 0;
  uint64_t AvailVirtual = 0;
  uint64_t AvailExtendedVirtual = 0;
};

Result<MemoryStatus> memoryStatus();

}  // namespace korvid::platform
