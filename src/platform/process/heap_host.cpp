#include "platform/process/heap.h"

#include <malloc.h>

namespace korvid::platform {

// glibc would make an arena for each thread that allocates, up to eight per
// core, and trims none of them but the main one on its own.
void shareOneHeap() { mallopt(M_ARENA_MAX, 1); }

void releaseFreeHeap() { malloc_trim(0); }

}  // namespace korvid::platform
