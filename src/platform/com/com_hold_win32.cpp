/*
 * Takes one MTA usage count and gives it back through its cookie.
 */
#include "platform/com/com_hold.h"

#include <windows.h>
#include <combaseapi.h>

namespace korvid::platform {

ComProcessHold::ComProcessHold() {
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  // On failure cookie_ stays null and the destructor releases nothing.
  if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) cookie_ = cookie;
}

ComProcessHold::~ComProcessHold() {
  if (cookie_) CoDecrementMTAUsage(static_cast<CO_MTA_USAGE_COOKIE>(cookie_));
}

}  // namespace korvid::platform
