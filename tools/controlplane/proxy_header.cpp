/*
 * Decodes a version 2 PROXY header in two steps. proxyHeaderRest() checks the fixed part and gives
 * the number of bytes to read next; proxyClientAddress() then turns the source address among them
 * into text. The second step does not check the signature again, so it must follow a successful
 * first one.
 */
#include "proxy_header.h"

#include <arpa/inet.h>

#include <cstring>

namespace korvid::cp {

namespace {

constexpr unsigned char kSignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr unsigned char kLocal = 0x20, kProxy = 0x21;  // version 2 with its command
constexpr unsigned char kTcp4 = 0x11, kTcp6 = 0x21;

}  // namespace

Result<size_t> proxyHeaderRest(const std::array<unsigned char, kProxyHeaderFixed>& fixed) {
  if (std::memcmp(fixed.data(), kSignature, sizeof kSignature) != 0)
    return Error::New("no PROXY header from a trusted balancer");
  if (fixed[12] != kLocal && fixed[12] != kProxy) return Error::New("PROXY header: not version 2");
  // The length is big-endian: bytes 0x00 and 0x0C give 12, the size of the IPv4 block.
  const size_t length = static_cast<size_t>(fixed[14]) << 8 | fixed[15];
  if (length > kMaxProxyHeaderRest) return Error::New("PROXY header: longer than " + std::to_string(kMaxProxyHeaderRest));
  return length;
}

Result<std::optional<std::string>> proxyClientAddress(const std::array<unsigned char, kProxyHeaderFixed>& fixed,
                                                      const unsigned char* rest, size_t length) {
  if (fixed[12] == kLocal) return std::optional<std::string>();
  char text[INET6_ADDRSTRLEN] = {};
  // Source address, destination address, then the two ports.
  if (fixed[13] == kTcp4 && length >= 12 && ::inet_ntop(AF_INET, rest, text, sizeof text))
    return std::optional<std::string>(text);
  // Two 16-byte addresses and two 2-byte ports make 36; further bytes are extensions and are
  // ignored.
  if (fixed[13] == kTcp6 && length >= 36 && ::inet_ntop(AF_INET6, rest, text, sizeof text))
    return std::optional<std::string>(text);
  return Error::New("PROXY header: neither TCP over IPv4 nor over IPv6");
}

}  // namespace korvid::cp
