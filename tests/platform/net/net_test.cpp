/*
 * Checks how addresses are classed as public or not and how they are written as text, first on
 * fixed tables and then on the machine's own interfaces. The two builders v4 and v6 turn readable
 * numbers into the byte form that both tables feed to the code under test. The last test can't
 * know its input, so it checks only properties that hold on any machine.
 */
#include "platform/net/net.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvid::platform {
namespace {

IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress ip;
  ip.v4 = true;
  ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
  return ip;
}

// Stores each group high byte first: 0x2001 becomes 0x20, 0x01. Takes at most eight groups. Those
// left out keep IpAddress's initial bytes, which the {} cases expect to be zero, as in "::".
IpAddress v6(std::initializer_list<uint16_t> groups) {
  IpAddress ip;
  int i = 0;
  for (uint16_t g : groups) {
    ip.bytes[2 * i] = static_cast<uint8_t>(g >> 8);
    ip.bytes[2 * i + 1] = static_cast<uint8_t>(g);
    ++i;
  }
  return ip;
}

TEST(PublicAddress, Classification) {
  struct Case {
    IpAddress ip;
    bool isPublic;
  };
  const Case cases[] = {
      {v4(192, 0, 2, 1), true},
      {v4(8, 8, 8, 8), true},
      {v4(172, 32, 0, 1), true},
      {v4(172, 15, 255, 255), true},
      {v4(100, 64, 0, 1), true},  // shared address space is not in the private list
      {v4(0, 0, 0, 0), false},
      {v4(127, 0, 0, 1), false},
      {v4(127, 255, 1, 2), false},
      {v4(169, 254, 10, 1), false},
      {v4(224, 0, 0, 251), false},
      {v4(239, 255, 255, 250), false},
      {v4(255, 255, 255, 255), false},
      {v4(10, 1, 2, 3), false},
      {v4(172, 16, 0, 1), false},
      {v4(172, 31, 255, 255), false},
      {v4(192, 168, 1, 10), false},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), true},
      {v6({0x2a01, 0x4f8, 0xc17, 0x1234, 0, 0, 0, 2}), true},
      {v6({}), false},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), false},
      {v6({0xfe80, 0, 0, 0, 0x1, 0x2, 0x3, 0x4}), false},
      {v6({0xfebf, 0, 0, 0, 0, 0, 0, 1}), false},
      {v6({0xfec0, 0, 0, 0, 0, 0, 0, 1}), true},  // past fe80::/10
      {v6({0xff02, 0, 0, 0, 0, 0, 0, 1}), false},
      {v6({0xfc00, 0, 0, 0, 0, 0, 0, 1}), false},
      {v6({0xfd12, 0x3456, 0, 0, 0, 0, 0, 1}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPublicAddress(c.ip), c.isPublic) << formatAddress(c.ip);
}

TEST(FormatAddress, StandardTextForms) {
  const std::pair<IpAddress, std::string> cases[] = {
      {v4(192, 0, 2, 1), "192.0.2.1"},
      {v4(0, 0, 0, 0), "0.0.0.0"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
      {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},  // longest run
      {v6({0x2001, 0, 0, 1, 0, 0, 1, 1}), "2001::1:0:0:1:1"},      // first of equals
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {v6({0x2001, 0xDB8, 0xABCD, 0x12, 0, 0, 0, 0}), "2001:db8:abcd:12::"},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(formatAddress(ip), want);
}

TEST(PublicAddresses, SortedAndPublicOnly) {
  // Whatever this machine holds: the list is sorted and holds no private address.
  const auto list = publicAddresses();
  // Sorted as text, not by number: "10" comes before "9".
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // An empty list passes, as on a machine with private addresses only.
  for (const std::string& a : list) {
    EXPECT_NE(a.rfind("127.", 0), 0u) << a;
    EXPECT_NE(a.rfind("10.", 0), 0u) << a;
    EXPECT_NE(a.rfind("192.168.", 0), 0u) << a;
    EXPECT_NE(a, "::1");
  }
  auto all = interfaceAddresses();
  ASSERT_TRUE(all.ok()) << all.error().text();
}

}  // namespace
}  // namespace korvid::platform
