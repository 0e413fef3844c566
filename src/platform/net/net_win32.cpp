// Interface addresses from GetAdaptersAddresses: the unicast addresses of every
// adapter with their on-link prefix lengths.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/net/net.h"
#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {

Result<std::vector<InterfaceAddress>> interfaceAddresses() {
  // The skipped categories would only enlarge the buffer: the loop below reads nothing but unicast
  // addresses and their prefixes.
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                      GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  // The list can grow between the size query and the call: ask again a few times.
  std::vector<unsigned char> buf(16 * 1024);
  // Starting from the overflow code lets the loop make its first call.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // Stops at the first result other than an overflow. If the fourth call still overflows, rc keeps
  // that code and the function reports it as an error.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buf.size());
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    // The call has put the size it needs in size: if 16384 bytes were too few and it asks for
    // 20000, the next attempt offers 20000.
    if (rc == ERROR_BUFFER_OVERFLOW) buf.resize(size);
  }
  std::vector<InterfaceAddress> out;
  // No matching address is a valid answer, so it gives an empty list and not an error.
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) return Error::New("GetAdaptersAddresses : " + windowsErrorText(rc));
  // The adapters, their address entries and the socket addresses all lie inside buf, which must
  // stay alive and keep its size during this walk.
  for (auto* ad = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); ad; ad = ad->Next) {
    for (IP_ADAPTER_UNICAST_ADDRESS* u = ad->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa) continue;
      InterfaceAddress ia;
      ia.prefixLength = u->OnLinkPrefixLength;
      if (sa->sa_family == AF_INET) {
        ia.ip.v4 = true;
        // Copied in network order; an IPv4 address fills the first four bytes and leaves the rest
        // zero.
        std::memcpy(ia.ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
      } else if (sa->sa_family == AF_INET6) {
        std::memcpy(ia.ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr,
                    16);
      } else {
        continue;
      }
      out.push_back(ia);
    }
  }
  return out;
}

}  // namespace korvid::platform
