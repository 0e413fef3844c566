// How the process's heap is kept small. The agent allocates from a handful of
// threads, a few kilobytes each cycle; an allocator that gives every thread a
// heap of its own, and keeps what was freed, would hold several times what the
// agent uses. Does nothing where the system's allocator needs no help.
#pragma once

namespace korvid::platform {

// One heap for the whole process. Called once, before any other thread starts.
void shareOneHeap();

// Hands the free pages of the heap back to the system; for after a burst of
// allocations (a report built and sent) that will not come back soon.
void releaseFreeHeap();

}  // namespace korvid::platform
