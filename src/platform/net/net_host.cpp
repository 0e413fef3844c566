// Interface addresses from getifaddrs, with the prefix counted from the netmask.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/net/net.h"

namespace korvid::platform {
namespace {

// getifaddrs hands out one linked list that freeifaddrs releases whole, so the entries are never
// freed singly.
struct IfaddrsFree {
  void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

int prefixOf(const uint8_t* mask, size_t n) {
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(mask[i]);
  return bits;
}

}  // namespace

Result<std::vector<InterfaceAddress>> interfaceAddresses() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return Error::New(std::string("getifaddrs : ") + std::strerror(errno));
  // Owned from here on, so each return frees the list. The loop walks it through borrowed pointers
  // and copies the bytes out, so nothing in the result refers to it.
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<InterfaceAddress> out;
  for (ifaddrs* a = raw; a; a = a->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, and its family must not be
    // read.
    if (!a->ifa_addr) continue;
    InterfaceAddress ia;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      ia.ip.v4 = true;
      // sin_addr is already in network order, as IpAddress wants it; the other twelve bytes stay
      // zero.
      std::memcpy(ia.ip.bytes.data(), &in->sin_addr, 4);
      // Without a netmask prefixLength keeps its -1, and publicAddresses then leaves the address
      // out.
      if (a->ifa_netmask) {
        const auto* m = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
        ia.prefixLength = prefixOf(reinterpret_cast<const uint8_t*>(&m->sin_addr), 4);
      }
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      std::memcpy(ia.ip.bytes.data(), &in6->sin6_addr, 16);
      if (a->ifa_netmask) {
        const auto* m = reinterpret_cast<const sockaddr_in6*>(a->ifa_netmask);
        ia.prefixLength = prefixOf(reinterpret_cast<const uint8_t*>(&m->sin6_addr), 16);
      }
    } else {
      continue;  // link-layer entries
    }
    out.push_back(ia);
  }
  return out;
}

}  // namespace korvid::platform
