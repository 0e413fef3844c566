// The KRV1 report signature as the server checks it: the header value
// "KRV1 machine=ID, ts=MS, sig=BASE64" and the four-line signed text it covers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace korvid::cp {

using PublicKey = std::array<unsigned char, 32>;

struct Krv1Header {
  std::string machine;
  int64_t ms = 0;  // signing time, milliseconds since the Unix epoch
  std::array<unsigned char, 64> sig{};
};

bool isKrv1(std::string_view authorization);

// Reads a KRV1 Authorization value; a short English reason when it is malformed.
Result<Krv1Header> parseKrv1(std::string_view authorization);

// "KRV1\n<machine>\n<ms>\n<sha-256 of body, lowercase hex>".
std::string krv1SignedText(std::string_view machine, int64_t ms, std::string_view body);

// Checks the time stamp against nowMs within maxSkew (either direction), then the
// Ed25519 signature over the text rebuilt from the header and the body received.
Error verifyKrv1(const Krv1Header& h, std::string_view body, const PublicKey& key, int64_t nowMs,
                 Duration maxSkew);

}  // namespace korvid::cp
