// Address classification and text forms, the same on every system; the backends
// only list what the interfaces hold.
#include "platform/net/net.h"

#include <algorithm>
#include <cstdio>

namespace korvid::platform {
namespace {

// True for n = 0 too, though the callers here pass 4, 15 or 16.
bool allZero(const uint8_t* b, size_t n) {
  return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

bool isPublicV4(const uint8_t* b) {
  if (allZero(b, 4)) return false;                                    // unspecified
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;  // broadcast
  if (b[0] == 127) return false;                                      // loopback
  if (b[0] >= 224 && b[0] <= 239) return false;                       // multicast
  if (b[0] == 169 && b[1] == 254) return false;                       // link-local
  if (b[0] == 10) return false;
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  return true;
}

bool isPublicV6(const uint8_t* b) {
  if (allZero(b, 16)) return false;                                   // ::
  if (allZero(b, 15) && b[15] == 1) return false;                     // ::1
  if (b[0] == 0xff) return false;                                     // multicast
  // The /10 covers the first byte and the top two bits of the second, so fe80 to febf match; fec0
  // gives 0xc0 and does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;            // fe80::/10
  if ((b[0] & 0xfe) == 0xfc) return false;                            // fc00::/7
  return true;
}

}  // namespace

bool isPublicAddress(const IpAddress& ip) {
  return ip.v4 ? isPublicV4(ip.bytes.data()) : isPublicV6(ip.bytes.data());
}

std::string formatAddress(const IpAddress& ip) {
  const auto& b = ip.bytes;
  char buf[8];
  if (ip.v4) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
      if (i) out += '.';
      out += std::to_string(b[i]);
    }
    return out;
  }
  unsigned groups[8];
  // Bytes are in network order, so 0x20 and 0x01 join to the group 0x2001 whatever the byte order
  // of the machine.
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the earlier run when two are equally long.
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  if (bestLen < 2) bestStart = -1;  // a single zero group stays written
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // The loop's own ++i takes the last step past the run. For 2001:db8::1 the run starts at 2
      // with length 5, so i becomes 6, then 7, and the final group 1 is written next.
      i += bestLen - 1;
      continue;
    }
    // After "::" the separator is already there; adding another would give ":::".
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::vector<std::string> publicAddresses() {
  std::vector<std::string> out;
  auto list = interfaceAddresses();
  // A failed listing looks the same to the caller as a machine with no public address.
  if (!list) return out;
  for (const InterfaceAddress& a : *list) {
    // Anycast entries come without a network prefix: only the machine's own
    // unicast addresses describe where it is reached.
    if (a.prefixLength < 0 || !isPublicAddress(a.ip)) continue;
    out.push_back(formatAddress(a.ip));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvid::platform
