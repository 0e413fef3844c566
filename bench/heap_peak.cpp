// Replaces the global allocation functions of the bench executable only: each
// block's usable size is added on allocation and taken off on release.
#include "heap_peak.h"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace korvid::bench {
namespace {

// Usable bytes held right now. take adds to it and give subtracts from it, both through
// malloc_usable_size, so the two sides cancel exactly even when the allocator rounds a request up.
std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};
std::atomic<size_t> taken{0};

// An align of 0, passed by the plain operator new forms, selects malloc. Larger alignments go to
// aligned_alloc with the size rounded up to a multiple: n=100 with align=64 asks for 128 bytes.
void* take(size_t n, size_t align) {
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  taken.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the total before this block, so its size is added once more to get the total
  // that includes it.
  const size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t seen = peak.load();
  // A failed exchange reloads seen with the current peak, so the loop ends once this total is
  // stored or another thread has recorded one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void give(void* p) {
  if (!p) return;
  // The size has to be read before free, while the block is still valid.
  live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// Restarts from what is held now, not from zero, so blocks that outlive the reset still count
// towards the next peak.
void resetHeapPeak() { peak.store(live.load()); }
size_t allocationCount() { return taken.load(); }
size_t heapPeakBytes() { return peak.load(); }
size_t residentPeakBytes() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in units of 1024 bytes.
  return static_cast<size_t>(ru.ru_maxrss) * 1024;
}

}  // namespace korvid::bench

void* operator new(size_t n) { return korvid::bench::take(n, 0); }
void* operator new[](size_t n) { return korvid::bench::take(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return korvid::bench::take(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return korvid::bench::take(n, static_cast<size_t>(a)); }
void operator delete(void* p) noexcept { korvid::bench::give(p); }
void operator delete[](void* p) noexcept { korvid::bench::give(p); }
void operator delete(void* p, size_t) noexcept { korvid::bench::give(p); }
void operator delete[](void* p, size_t) noexcept { korvid::bench::give(p); }
void operator delete(void* p, std::align_val_t) noexcept { korvid::bench::give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { korvid::bench::give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { korvid::bench::give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { korvid::bench::give(p); }
