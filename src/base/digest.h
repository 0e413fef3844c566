// SHA-256 digests and their hexadecimal text: the versions of the pushed
// configuration and of the site inventory, and the report signature's body hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvid {

using Bytes = std::vector<uint8_t>;

// The SHA-256 digest of data.
Bytes sha256(std::string_view data);
// Lowercase hexadecimal of the bytes.
std::string hexLower(const uint8_t* data, size_t n);
inline std::string hexLower(const Bytes& b) { return hexLower(b.data(), b.size()); }

}  // namespace korvid
