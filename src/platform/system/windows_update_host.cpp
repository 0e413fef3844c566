/*
 * Refuses each search with a fixed error and reports the agent as absent.
 */
#include "platform/system/windows_update.h"

namespace korvid::platform {

Result<PendingUpdates> searchPendingUpdates(size_t) {
  return Error::New("Windows Update indisponible sur ce système");
}

bool windowsUpdateAvailable() { return false; }

}  // namespace korvid::platform
