// The few primitives the link takes from libsodium: its start and standard base64
// (the SHA-256 digest lives in base, beside the other pure helpers).
// libsodium is initialised once, on first use, from whichever task gets there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/error.h"

namespace korvid::link {

using korvid::Bytes;
using korvid::hexLower;
using korvid::sha256;

// libsodium's one-time initialisation; an error when the library cannot start
// (no random source).
Error ensureSodium();

// Standard base64 with padding.
std::string base64Encode(const uint8_t* data, size_t n);
inline std::string base64Encode(const Bytes& b) { return base64Encode(b.data(), b.size()); }
// Strict standard base64 with padding; an error naming the text otherwise.
Result<Bytes> base64Decode(std::string_view text);

}  // namespace korvid::link
