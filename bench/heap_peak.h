// The most heap this process held at once since the last reset, counted by
// the bench executable's own operator new; how many blocks it took; and the
// process's peak resident size.
#pragma once

#include <cstddef>

namespace korvid::bench {

void resetHeapPeak();
size_t heapPeakBytes();
size_t residentPeakBytes();
// Blocks taken from the heap since the process started, by any thread.
size_t allocationCount();

}  // namespace korvid::bench
