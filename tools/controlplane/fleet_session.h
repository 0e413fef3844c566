// Who may see the fleet pages: the admin token sent as a bearer header, or the
// session cookie that the login form hands out for it. The cookie holds a keyed
// digest of the token, never the token: its key is made at each start, so every
// session ends with the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvid::cp {

inline constexpr std::string_view kSessionCookie = "korvid_session";
// Longest login form accepted.
inline constexpr size_t kMaxLoginBody = 4096;

class FleetSession {
 public:
  // token empty: no session is ever valid.
  explicit FleetSession(std::string token);

  // The cookie value for this process's sessions; empty without a token.
  const std::string& value() const { return value_; }
  // The token a page's forms carry for the session named by sessionValue
  // (empty for pages open without a session): a keyed digest that a page of
  // another site cannot read, so that it cannot post a change in the
  // operator's name.
  std::string formToken(std::string_view sessionValue) const;
  bool validToken(std::string_view token) const;
  // True when the Cookie header carries this process's session.
  bool validCookieHeader(std::string_view cookieHeader) const;

 private:
  std::string token_;
  std::string value_;
  std::string formKey_;  // random, made at start
};

// The name of the form field that carries the form token.
inline constexpr std::string_view kFormTokenField = "csrf";
// Longest form a page posts.
inline constexpr size_t kMaxFormBody = 16 * 1024;

// The hidden field that carries a form token inside a page's form.
std::string formTokenField(std::string_view token);

// The value of one cookie in a Cookie header.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

// The login form as a whole document; error is plain text, shown when not empty.
std::string loginPage(std::string_view error);

}  // namespace korvid::cp
