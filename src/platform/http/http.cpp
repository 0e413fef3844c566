/*
 * Holds the header and redirect rules of the HTTP client, and sends nothing itself. A redirect's
 * Location is first completed against the URL just requested, then parsed, and the scheme and
 * origin checks are made on the parsed result. The next request starts as a copy of the answered
 * one and loses what must not follow it, so the caller's request stays unchanged.
 */
#include "platform/http/http.h"

#include "base/text.h"
#include "platform/http/shown_url.h"

namespace korvid::platform {

std::string methodWord(const std::string& method) {
  std::string w = asciiLower(method);
  // Only an ASCII letter is raised, so an empty method stays empty.
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

std::optional<std::string> findHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& h : headers)
    if (equalFoldAscii(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const { return findHeader(headers, name); }

Error checkHeaders(const std::vector<HttpHeader>& headers) {
  auto breaksLine = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  for (const HttpHeader& h : headers) {
    bool badName = h.name.empty();
    for (char c : h.name) badName |= breaksLine(c) || c == ':' || c == ' ' || c == '\t';
    if (badName) return Error::New("en-tête " + quote(h.name) + " : nom invalide");
    for (char c : h.value)
      if (breaksLine(c))
        return Error::New("en-tête " + quote(h.name) + " : valeur avec un retour à la ligne ou un caractère nul");
  }
  return {};
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

std::string origin(const HttpURL& u) { return u.scheme + "://" + hostPort(u); }

// The target of a relative reference: the base's folder, then the reference.
std::string mergePath(const std::string& baseTarget, std::string_view ref) {
  // The query goes first because it may hold slashes: with the base "/a/b?p=x/y" and the reference
  // "c", the last slash must be the one before "b", which gives "/a/c".
  std::string_view basePath = std::string_view(baseTarget).substr(0, baseTarget.find('?'));
  size_t slash = basePath.rfind('/');
  std::string out(slash == std::string_view::npos ? "/" : basePath.substr(0, slash + 1));
  return out + std::string(ref);
}

}  // namespace

Result<HttpRequest> redirectedRequest(const HttpRequest& req, const HttpURL& from, int status,
                                      std::string_view location) {
  std::string next;
  location = trimSpace(location);
  if (location.find("://") != std::string_view::npos) {
    next = std::string(location);
  } else if (location.starts_with("//")) {
    next = from.scheme + ":" + std::string(location);
  } else if (location.starts_with("/")) {
    next = origin(from) + std::string(location);
  } else if (location.starts_with("?")) {
    // The path stays and the query is replaced: "/a?x=1" with "?y=2" gives "/a?y=2".
    next = origin(from) + from.target.substr(0, from.target.find('?')) + std::string(location);
  } else {
    next = origin(from) + mergePath(from.target, location);
  }
  Result<HttpURL> to = parseHttpURL(next);
  if (!to) return wrapf("redirection : ", to.error());
  // The answer of a plain-HTTP hop could be anyone's, and the request would
  // leave in clear.
  if (from.scheme == "https" && to->scheme != "https")
    return Error::New("redirection de https vers http refusée : " + quote(redactedURL(next)));

  HttpRequest out = req;
  out.url = next;
  // Credentials belong to one origin: scheme, host and port. Another port of
  // the same host is another service, possibly anyone's.
  if (to->scheme != from.scheme || to->host != from.host || to->port != from.port) {
    std::erase_if(out.headers, [](const HttpHeader& h) {
      return equalFoldAscii(h.name, "Authorization") || equalFoldAscii(h.name, "Cookie") ||
             equalFoldAscii(h.name, "Proxy-Authorization");
    });
  }
  // The body goes along with the headers that describe it, since a GET announcing the old
  // Content-Length would leave the server waiting for bytes that never come. With 307 and 308 the
  // method and body stay as copied.
  if ((status == 301 || status == 302 || status == 303) && req.method != "HEAD") {
    out.method = "GET";
    out.body.clear();
    std::erase_if(out.headers, [](const HttpHeader& h) {
      return equalFoldAscii(h.name, "Content-Type") || equalFoldAscii(h.name, "Content-Length");
    });
  }
  return out;
}

}  // namespace korvid::platform
