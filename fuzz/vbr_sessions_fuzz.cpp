// Arbitrary bytes as the backup server script's output and error stream: the
// session parser and the error shortener must take them without a crash, a
// hang or a sanitizer report; the error text stays on one line within its cut.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probes/veeam/vbr_sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)korvid::probes::parseVBRSessions(text);
  auto err = korvid::probes::psError(text);
  if (err.size() > 803 || err.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
