#include "platform/process/heap.h"

namespace korvid::platform {

// The process heap of Windows is one heap already, and gives back what it can.
void shareOneHeap() {}

void releaseFreeHeap() {}

}  // namespace korvid::platform
