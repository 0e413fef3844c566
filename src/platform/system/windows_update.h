// The Windows Update Agent's search for software updates that are offered but
// neither installed nor hidden. Elsewhere than on Windows there is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::platform {

struct PendingUpdates {
  int64_t count = 0;                // updates found
  std::vector<std::string> titles;  // of the first ones, in the collection's order;
                                    // empty for a title that is not text
};

// One search, which may take minutes and watches no cancellation. COM is set up
// on the calling thread for the call alone. Errors carry the COM error code
// (Error::code()) under their prefix: "CoInitializeEx : ",
// "Microsoft.Update.Session : ", "CreateUpdateSearcher : ", "recherche WUA : ",
// and for the reads of the result "Updates : ", "Count : ", "Item <i> : ",
// "Title <i> : ".
Result<PendingUpdates> searchPendingUpdates(size_t maxTitles);

// Whether this system has the Windows Update Agent at all (Windows only).
bool windowsUpdateAvailable();

}  // namespace korvid::platform
