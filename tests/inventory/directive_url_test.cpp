/*
 * Runs parseDirectiveUrl and hostWithoutPort over tables of sample texts and compares the results
 * exactly. The first must either refuse a text or give back a scheme and a host that still carries
 * its port; the second takes a host of that form and strips the port.
 */
#include "inventory/directive_url.h"

#include <gtest/gtest.h>

namespace korvid::inventory {
namespace {

TEST(ParseDirectiveUrl, SchemeAndHost) {
  struct Case {
    std::string text;
    bool ok;
    std::string scheme, host;
  };
  const Case cases[] = {
      {"https://example.com/", true, "https", "example.com"},
      {"HTTPS://Example.COM:8443/a?b#c", true, "https", "Example.COM:8443"},
      {"https://user:pw@example.com/", true, "https", "example.com"},
      {"http://[2001:db8::1]:8080/", true, "http", "[2001:db8::1]:8080"},
      {"fcgi://127.0.0.1:9000/var/www/$1", true, "fcgi", "127.0.0.1:9000"},
      {"https://", true, "https", ""},
      {"https:///path", true, "https", ""},
      {"mailto:someone@example.com", true, "mailto", ""},  // opaque
      {"//example.com/x", true, "", "example.com"},         // no scheme
      {"/relative/path", true, "", ""},
      {"relative", true, "", ""},
      {"https://b%C3%A9.example/", true, "https", "b\xC3\xA9.example"},
      // Not URLs.
      {"https://exa mple.org/", false, "", ""},
      {"https://example.org:80a/", false, "", ""},
      {"https://[::1/", false, "", ""},
      {"https://[::1]x/", false, "", ""},
      {"https://ex%41mple.org/", false, "", ""},  // ASCII spelled as an escape
      {"https://example.org/%zz", false, "", ""},
      {"https://example.org/%", false, "", ""},
      {"https://exa{mple}.org/", false, "", ""},
      {"https://us er@example.org/", false, "", ""},
      {"https://example.org/\x01", false, "", ""},
      {":no-scheme", false, "", ""},
      {"a:b/c", true, "a", ""},
      {"1a:b", false, "", ""},  // no scheme, colon in the first segment
      {"https://example.org/#%zz", false, "", ""},
  };
  for (const Case& c : cases) {
    auto u = parseDirectiveUrl(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    // In rows with ok false the empty scheme and host are filler and are not compared.
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
  }
}

TEST(HostWithoutPort, Table) {
  // Brackets go even when no port follows them, and a colon with nothing after it is dropped like
  // a port.
  const std::pair<std::string, std::string> cases[] = {
      {"example.com:443", "example.com"}, {"example.com", "example.com"},
      {"[2001:db8::1]:80", "2001:db8::1"}, {"[2001:db8::1]", "2001:db8::1"},
      {"example.com:", "example.com"},    {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hostWithoutPort(in), want) << in;
}

}  // namespace
}  // namespace korvid::inventory
