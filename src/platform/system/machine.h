// Facts about the machine itself: its name, its clock's zone, time since it
// started, and whether it keeps a registry. The pending-reboot and services
// probes ask registry keys through platform/system/registry_value.h and files
// through platform/files/files.h.
#pragma once

#include <cstdint>
#include <string>

namespace korvid::platform {

// The machine's host name; empty when it cannot be read.
std::string hostName();

// Local zone offset in seconds east of UTC at a Unix time.
int localUtcOffset(int64_t unixSeconds);

// Milliseconds since the system started, time asleep included
// (GetTickCount64; the kernel's boot-time clock elsewhere).
uint64_t tickCount64();

// Whether this system keeps its settings in a registry (Windows).
bool hasRegistry();

}  // namespace korvid::platform
