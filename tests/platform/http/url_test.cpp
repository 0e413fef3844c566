#include <gtest/gtest.h>

#include "platform/http/shown_url.h"
#include "platform/http/url.h"

namespace korvid::platform {
namespace {

TEST(ParseHttpURL, Parts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* userinfo;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"https://cp.example.com/api/v1/report", "https", "", "cp.example.com", 443, "/api/v1/report"},
      {"HTTP://CP.Example.com:8080", "http", "", "cp.example.com", 8080, "/"},
      {"https://cp:8443?x=1#frag", "https", "", "cp", 8443, "/?x=1"},
      {"https://u:p@[::1]:9443/a b", "https", "u:p", "::1", 9443, "/a%20b"},
      {"https://[fe80::1]/", "https", "", "fe80::1", 443, "/"},
      {"http://host:/x", "http", "", "host", 80, "/x"},
  };
  for (const Case& c : cases) {
    Result<HttpURL> u = parseHttpURL(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->userinfo, c.userinfo) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
  EXPECT_EQ(hostPort(*parseHttpURL("https://[::1]:9443/")), "[::1]:9443");
  EXPECT_EQ(hostPort(*parseHttpURL("http://h/")), "h:80");
}

TEST(ParseHttpURL, Refused) {
  for (const char* url : {"", "cp.example.com/api", "ftp://h/", "https:///path", "https://h:0/",
                          "https://h:65536/", "https://h:12a/", "https://[::1/", "https://h/\n",
                          "https://a b/"}) {
    EXPECT_FALSE(parseHttpURL(url)) << url;
  }
}

}  // namespace
}  // namespace korvid::platform

namespace korvid::platform {
namespace {

// A password written in a URL never reaches a log or an error text.
TEST(RedactedURL, PasswordHidden) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"https://user:pw@proxy:3128", "https://user:***@proxy:3128"},
      {"http://user:p%40ss:w@proxy/", "http://user:***@proxy/"},
      {"http://u:pw@proxy/a@b?c=d@e", "http://u:***@proxy/a@b?c=d@e"},
      {"user:pw@proxy:3128", "user:***@proxy:3128"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"https://cp.example/api/v1/report", "https://cp.example/api/v1/report"},
      {"https://cp.example/a:b@c", "https://cp.example/a:b@c"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactedURL(c.url), c.shown) << c.url;

  Result<HttpURL> bad = parseHttpURL("http://user:s3cret@proxy:99999");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "URL \"http://user:***@proxy:99999\" : port illisible");
}

}  // namespace
}  // namespace korvid::platform
