/*
 * Takes no hold, so held() is false throughout.
 */
#include "platform/com/com_hold.h"

namespace korvid::platform {

ComProcessHold::ComProcessHold() = default;
ComProcessHold::~ComProcessHold() = default;

}  // namespace korvid::platform
