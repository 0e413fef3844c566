// The frame every fleet page shares: the document head with its stylesheet,
// the refresh that keeps an open page current, the headers that keep a browser
// from running anything a page did not mean to carry, and the status badge.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace korvid::cp {

// Seconds between two reloads of an open page.
inline constexpr int kPageRefreshSeconds = 30;

// A whole HTML document; title is plain text, body is HTML already escaped.
std::string page(std::string_view title, std::string_view body, int refreshSeconds = kPageRefreshSeconds);

// Answers with the document, the status and the page headers.
void sendPage(httplib::Response& res, int status, std::string document);
// Answers with a page that says text (plain) and leads back to the fleet.
void sendNotice(httplib::Response& res, int status, std::string_view text);
// True when a form announces its length and that length is at most max: a
// form this small has one, and anything else is refused before it is read.
bool formLengthWithin(const httplib::Request& req, size_t max);

// "ok", "unknown", "warn", "crit" for 0 to 3; "invalid" otherwise.
std::string statusText(int status);
// A coloured badge naming the status.
std::string statusBadge(int status);

}  // namespace korvid::cp
