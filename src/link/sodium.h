// The few primitives the link takes from libsodium: SHA-256 and standard base64.
// libsodium is initialised once, on first use, from whichever task gets there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvid::link {

using Bytes = std::vector<uint8_t>;

// libsodium's one-time initialisation; an error when the library cannot start
// (no random source).
Error ensureSodium();

// The SHA-256 digest of data.
Bytes sha256(std::string_view data);
// Lowercase hexadecimal of the bytes.
std::string hexLower(const uint8_t* data, size_t n);
inline std::string hexLower(const Bytes& b) { return hexLower(b.data(), b.size()); }

// Standard base64 with padding.
std::string base64Encode(const uint8_t* data, size_t n);
inline std::string base64Encode(const Bytes& b) { return base64Encode(b.data(), b.size()); }
// Strict standard base64 with padding; an error naming the text otherwise.
Result<Bytes> base64Decode(std::string_view text);

}  // namespace korvid::link
