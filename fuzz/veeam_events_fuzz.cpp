// Arbitrary bytes as the event log tool's output: the event parser must take
// them without a crash, a hang or a sanitizer report, and what it keeps stays
// within its cuts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probes/veeam/veeam_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto events = korvid::probes::parseEvents(text);
  if (!events) return 0;
  for (const auto& e : *events) {
    // 300 bytes and the three bytes of "…".
    if (e.Message.size() > 303) __builtin_trap();
    if (e.Job.size() > e.Message.size() && e.Job.size() > 123) __builtin_trap();
  }
  return 0;
}
