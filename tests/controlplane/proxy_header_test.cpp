// The PROXY header korvid-cp reads from the load balancers it trusts.
#include "proxy_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvid::cp {
namespace {

std::array<unsigned char, kProxyHeaderFixed> fixedOf(const std::string& h) {
  std::array<unsigned char, kProxyHeaderFixed> f{};
  std::memcpy(f.data(), h.data(), std::min(h.size(), f.size()));
  return f;
}

const std::string kSig("\r\n\r\n\0\r\nQUIT\n", 12);

TEST(ProxyHeader, NamesTheClientOrRefusesTheHeader) {
  const std::string v4 = std::string("\xc0\x00\x02\x07\x7f\x00\x00\x01\xc3\x50\x20\xfb", 12);
  std::string v6(36, '\0');
  v6[0] = '\x20', v6[1] = '\x01', v6[2] = '\x0d', v6[3] = '\xb8', v6[15] = '\x05';
  struct Case {
    const char* name;
    std::string header;
    const char* want;  // the client, "-" for the balancer's own, "" for a refusal
  } cases[] = {
      {"IPv4", kSig + std::string("\x21\x11\x00\x0c", 4) + v4, "192.0.2.7"},
      {"IPv6", kSig + std::string("\x21\x21\x00\x24", 4) + v6, "2001:db8::5"},
      {"IPv4 with extensions after", kSig + std::string("\x21\x11\x00\x10", 4) + v4 + std::string("\x04\x00\x01x", 4), "192.0.2.7"},
      {"the balancer's own", kSig + std::string("\x20\x00\x00\x00", 4), "-"},
      {"version 1 text", "PROXY TCP4 192.0.2.7 127.0.0.1 50000 8443\r\n", ""},
      {"a request with no header", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"version 3", kSig + std::string("\x31\x11\x00\x0c", 4) + v4, ""},
      {"a UNIX socket", kSig + std::string("\x21\x31\x00\x0c", 4) + v4, ""},
      {"IPv4 cut short", kSig + std::string("\x21\x11\x00\x08", 4) + v4.substr(0, 8), ""},
      {"longer than the bound", kSig + std::string("\x21\x11\x02\x01", 4) + std::string(513, 'x'), ""},
  };
  for (const Case& c : cases) {
    const auto fixed = fixedOf(c.header);
    auto rest = proxyHeaderRest(fixed);
    std::string got;
    if (rest && kProxyHeaderFixed + *rest <= c.header.size()) {
      auto client = proxyClientAddress(
          fixed, reinterpret_cast<const unsigned char*>(c.header.data()) + kProxyHeaderFixed, *rest);
      if (client) got = *client ? **client : "-";
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace korvid::cp
