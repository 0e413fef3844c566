/*
 * Supplies the milliseconds elapsed since system start and reports that a registry exists.
 */
#include <windows.h>

#include "platform/restarts.h"
#include "platform/win32/wide.h"

namespace korvid::platform {

uint64_t tickCount64() { return GetTickCount64(); }

bool hasRegistry() { return true; }

}  // namespace korvid::platform
