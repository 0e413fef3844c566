// The machine's network addresses, as the site inventory reports them: every
// address an interface holds, and the public ones among them in text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::platform {

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // network order; an IPv4 address uses the first four
  bool v4 = false;
};

struct InterfaceAddress {
  IpAddress ip;
  int prefixLength = -1;  // -1 when the system lists the address without a network prefix
};

// Every address assigned to the machine's network interfaces (backend).
Result<std::vector<InterfaceAddress>> interfaceAddresses();

// Global unicast (not unspecified, loopback, link-local, multicast or the IPv4
// limited broadcast) and outside the private ranges (10/8, 172.16/12,
// 192.168/16, fc00::/7).
bool isPublicAddress(const IpAddress& ip);

// Dotted decimal for IPv4; for IPv6 lower-case groups without leading zeros, the
// longest run of two or more zero groups (the first of equals) written "::".
std::string formatAddress(const IpAddress& ip);

// The public addresses of the interfaces that carry a network prefix, as text,
// sorted; none when the interfaces cannot be listed.
std::vector<std::string> publicAddresses();

}  // namespace korvid::platform
