#include <gtest/gtest.h>

#include "platform/http/http.h"

namespace korvid::platform {
namespace {

// The fleet key (or the signature) travels in Authorization: it goes on only
// while scheme, host and port all stay the same.
TEST(RedirectedRequest, CredentialsStayWithinTheOrigin) {
  struct Case {
    std::string from;
    std::string location;
    bool keeps;
  } cases[] = {
      {"https://cp.example/api/v1/report", "/api/v2/report", true},
      {"https://cp.example/api/v1/report", "report2", true},
      {"https://cp.example/api/v1/report", "https://cp.example:443/x", true},
      {"https://cp.example/api/v1/report", "https://CP.Example/x", true},
      {"https://cp.example/api/v1/report", "https://cp.example:8443/x", false},
      {"https://cp.example/api/v1/report", "//cp.example:444/x", false},
      {"https://cp.example/api/v1/report", "https://other.example/x", false},
      {"https://cp.example:8443/r", "https://cp.example/r", false},
      {"http://127.0.0.1:8080/r", "http://127.0.0.1:8081/r", false},
      {"http://127.0.0.1:8080/r", "http://127.0.0.1:8080/s", true},
      {"http://127.0.0.1:80/r", "https://127.0.0.1:80/r", false},
      {"http://localhost/r", "http://127.0.0.1/r", false},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    req.method = "POST";
    req.url = c.from;
    req.body = "{}";
    req.headers = {{"Authorization", "Bearer fleet-key"}, {"Cookie", "s=1"}, {"Content-Type", "application/json"}};
    Result<HttpRequest> next = redirectedRequest(req, *parseHttpURL(c.from), 307, c.location);
    ASSERT_TRUE(next) << c.from << " → " << c.location << ": " << next.error().text();
    EXPECT_EQ(findHeader(next->headers, "Authorization").has_value(), c.keeps) << c.from << " → " << c.location;
    EXPECT_EQ(findHeader(next->headers, "Cookie").has_value(), c.keeps) << c.from << " → " << c.location;
    EXPECT_TRUE(findHeader(next->headers, "Content-Type")) << c.from << " → " << c.location;
  }
}

}  // namespace
}  // namespace korvid::platform
