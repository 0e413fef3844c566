#include <gtest/gtest.h>

#include <map>

#include "platform/http/proxy.h"

namespace korvid::platform {
namespace {

std::optional<std::string> route(const std::string& url, const ProxyEnv& env) {
  Result<HttpURL> u = parseHttpURL(url);
  EXPECT_TRUE(u) << url;
  return proxyFor(*u, env);
}

TEST(ProxyEnv, UpperCaseWinsUnlessEmpty) {
  std::map<std::string, std::string> vars = {
      {"HTTP_PROXY", ""}, {"http_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"},
      {"https_proxy", "lower:2"}, {"no_proxy", "internal"}};
  ProxyEnv env = proxyEnvFrom([&](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(env.httpProxy, "lower:1");
  EXPECT_EQ(env.httpsProxy, "upper:2");
  EXPECT_EQ(env.noProxy, "internal");
}

TEST(ProxyFor, SchemeChoosesTheSetting) {
  ProxyEnv env{"http://web-proxy:3128", "secure-proxy:8080", ""};
  EXPECT_EQ(route("https://cp.example.com/api/v1/report", env), "http://secure-proxy:8080");
  EXPECT_EQ(route("http://cp.example.com/", env), "http://web-proxy:3128");
  EXPECT_EQ(route("https://cp.example.com/", ProxyEnv{"p:1", "", ""}), std::nullopt);
}

TEST(ProxyFor, DirectConnections) {
  const std::string noProxy =
      " Example.org , .inner.net, *.corp:8443, 10.0.0.0/8, 192.168.1.7, [fd00::5]:443, 2001:db8::/32";
  ProxyEnv env{"", "proxy:3128", noProxy};
  struct Case {
    const char* url;
    bool direct;
  } cases[] = {
      {"https://localhost/", true},
      {"https://127.0.0.2:9443/", true},
      {"https://[::1]/", true},
      {"https://example.org/", true},        // the domain itself
      {"https://cp.example.org/", true},     // and its sub-domains
      {"https://badexample.org/", false},    // but not a longer name
      {"https://inner.net/", false},         // a leading dot: sub-domains only
      {"https://a.inner.net/", true},
      {"https://x.corp:8443/", true},        // port given and matching
      {"https://x.corp/", false},            // port given, other port
      {"https://corp:8443/", false},         // "*." covers sub-domains only
      {"https://10.20.30.40/", true},
      {"https://11.0.0.1/", false},
      {"https://192.168.1.7/", true},
      {"https://192.168.1.8/", false},
      {"https://[fd00::5]/", true},
      {"https://[fd00::5]:8443/", false},
      {"https://[2001:db8:0:1::9]/", true},
      {"https://cp.example.com/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(route(c.url, env).has_value(), !c.direct) << c.url;
  EXPECT_FALSE(route("https://anything/", ProxyEnv{"", "proxy:1", "a, *"}));
}

}  // namespace
}  // namespace korvid::platform
