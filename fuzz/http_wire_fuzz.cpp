// Arbitrary bytes as what a server sends back: the head found and read, the
// body's framing, and the chunked coding fed in pieces. None may crash or
// trip a sanitizer; the head's length is found wherever the bytes are split,
// and the chunked body decodes the same whatever the pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_wire_host.h"

namespace {

using namespace korvid::platform;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks where the bytes are split; the rest are the answer.
  const size_t step = 1 + data[0] % 61;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto whole = responseHeadLength(in);
  // Looking again as bytes arrive finds the same end.
  std::optional<size_t> found;
  bool refused = false;
  for (size_t have = 0, scanned = 0; have < in.size();) {
    have = std::min(have + step, in.size());
    auto len = responseHeadLength(in.substr(0, have), scanned);
    scanned = have;
    if (!len) {
      refused = true;
      break;
    }
    if (*len) {
      found = *len;
      break;
    }
  }
  check(whole.ok() == !refused);
  if (whole && *whole) {
    check(found == *whole);
    check(**whole <= in.size() && **whole <= kMaxResponseHead);
  }
  if (!whole || !*whole) return 0;

  auto head = parseResponseHead(in.substr(0, **whole));
  if (!head) return 0;
  check(head->status >= 0 && head->status <= 999);
  check(head->headers.size() <= kMaxHeaderLines);
  auto framing = bodyFraming(*head, "POST");
  const std::string_view body = in.substr(**whole);

  // The chunked coding, whatever the head said: at once and in pieces.
  ChunkedDecoder once, pieces;
  std::string a, b;
  auto used = once.feed(body, a);
  size_t at = 0;
  bool failed = false;
  while (at < body.size() && !pieces.done()) {
    auto n = pieces.feed(body.substr(at, step), b);
    if (!n) {
      failed = true;
      break;
    }
    check(*n <= step);
    at += *n;
    if (*n < std::min(step, body.size() - at + *n)) check(pieces.done());
  }
  check(used.ok() == !failed);
  if (used) {
    check(a == b);
    check(once.done() == pieces.done());
    check(a.size() <= body.size());
    if (once.done()) check(*used == at);
  }
  (void)framing;
  return 0;
}
