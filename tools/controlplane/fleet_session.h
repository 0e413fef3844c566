// Who may see the fleet pages: an admin token sent as a bearer header, or the
// session cookie that the sign-in form hands out for one. The cookie holds a
// random session id; the database keeps only its digest, with the name of the
// token that opened it and its end, so that a session outlives a restart and
// signing out ends it everywhere.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvid::cp {

inline constexpr std::string_view kSessionCookie = "korvid_session";
// Longest sign-in form accepted.
inline constexpr size_t kMaxLoginBody = 4096;
// How long a session opens the pages after its sign-in.
inline constexpr std::chrono::hours kSessionLifetime{12};

// A new session id, as the cookie carries it: 32 random bytes in hex.
std::string newSessionId();
// What the database keeps of a session id: its SHA-256, in hex.
std::string sessionDigest(std::string_view sessionId);
// The token a page's forms carry for the session id (or, for pages seen
// without a session, for the process's own secret): a keyed digest that a page
// of another site cannot read, so that it cannot post a change in the
// operator's name.
std::string formTokenOf(std::string_view secret);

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
