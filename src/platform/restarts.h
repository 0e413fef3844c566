// The facts about the machine's restarts that the uptime, pending-reboot and
// services probes read: time since boot, and the marks a system leaves while it
// waits for a restart.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/registry_value.h"

namespace korvid::platform {

// Milliseconds since the system started, time asleep included
// (GetTickCount64; the kernel's boot-time clock elsewhere).
uint64_t tickCount64();

// Whether this system keeps its settings in a registry (Windows).
bool hasRegistry();

// Registry keys are asked through keyExists (platform/registry_value.h), files
// through pathExists (platform/files.h).

}  // namespace korvid::platform
