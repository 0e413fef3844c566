#include "base/digest.h"

#include <sodium.h>

namespace korvid {

Bytes sha256(std::string_view data) {
  // libsodium wants its one-time start before any call; a function-local static
  // runs it once whatever the task, and a second start elsewhere is harmless.
  static const int started = sodium_init();
  (void)started;
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size());
  return out;
}

std::string hexLower(const uint8_t* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace korvid
