// The most heap this process held at once since the last reset, counted by
// the bench executable's own operator new; and the process's peak resident size.
#pragma once

#include <cstddef>

namespace korvid::bench {

void resetHeapPeak();
size_t heapPeakBytes();
size_t residentPeakBytes();

}  // namespace korvid::bench
