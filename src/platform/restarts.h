// The facts about the machine's restarts that the uptime, pending-reboot and
// services probes read: time since boot, and the marks a system leaves while it
// waits for a restart.
#pragma once

#include <cstdint>
#include <string>

namespace korvid::platform {

// Milliseconds since the system started, time asleep included
// (GetTickCount64; the kernel's boot-time clock elsewhere).
uint64_t tickCount64();

// Whether this system keeps its settings in a registry (Windows).
bool hasRegistry();

// Whether the key exists under HKEY_LOCAL_MACHINE: opened with query-value access
// and closed again, no value read. Any failure (absent, access denied) and a
// system without a registry answer false.
bool keyExists(const std::string& hklmPath);

// Whether a file exists at path (any kind; a failure to look answers false).
bool fileExists(const std::string& path);

}  // namespace korvid::platform
