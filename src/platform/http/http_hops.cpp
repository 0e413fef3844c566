// What every backend's client does the same way around its exchanges: the
// request's checks, the proxy of each hop, the overall time limit and the
// redirects, so that both platforms follow one rule and say one text.
#include "base/text.h"
#include "platform/http/http.h"
#include "platform/http/shown_url.h"

namespace korvid::platform {
namespace {

// Narrower than HTTP's own token rule: "M-SEARCH" passes, "A.B" doesn't. The method is written as
// it stands into the request line, where a space or a line break would change the request.
bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace

// Do reads Location without checking it again, relying on this test; a redirect status without
// that header is a final answer.
bool followsRedirect(const HttpResponse& resp) { return isRedirect(resp.status) && resp.header("Location"); }

Error ExchangeTime::limitError() const {
  return Error::Wrap(ErrDeadlineExceeded().text() + " (limite de " + formatDuration(limit) + " de l'échange)",
                     ErrDeadlineExceeded());
}

// The context's own error comes first, and its deadline wins a tie with the exchange's limit. With
// a context deadline at 5 s and limitAt at 30 s, a call at 6 s expires the context and returns its
// error; with the two swapped, it returns limitError.
Error ExchangeTime::over() const {
  if (ctx->done()) return ctx->err();
  const SteadyTime now = std::chrono::steady_clock::now();
  const std::optional<SteadyTime> ctxAt = ctx->deadline();
  if (ctxAt && *ctxAt <= limitAt && now >= *ctxAt) {
    // A context whose deadline no timer watches ends here.
    ctx->expireIfPast();
    if (ctx->done()) return ctx->err();
  }
  if (now >= limitAt) return limitError();
  return {};
}

HopByHopClient::HopByHopClient(const HttpClientOptions& opts) : timeout_(opts.timeout), proxies_(proxyEnvironment()) {}

Result<HttpResponse> HopByHopClient::Do(const ContextPtr& ctx, const HttpRequest& first) {
  const std::string method = methodWord(first.method);
  Result<HttpURL> url = parseHttpURL(first.url);
  if (!url) return url.error();
  {
    const std::string what = method + " " + quote(redactedURL(first.url));
    if (Error e = checkHeaders(first.headers)) return wrapf(what + ": ", e);
    if (!isToken(first.method)) return Error::New(what + ": méthode invalide");
    if (ctx->done()) return wrapf(what + ": ", ctx->err());
  }
  // Set once, before the loop: all hops share one limit, and a redirect doesn't start it afresh.
  const ExchangeTime time(ctx, timeout_);
  std::optional<HttpRequest> redirected;
  const HttpRequest* req = &first;
  for (int redirects = 0;; ++redirects) {
    const std::string what = method + " " + quote(redactedURL(req->url));
    std::optional<HttpURL> proxy;
    // Chosen again for each hop, as a redirect may lead to a URL that takes another proxy or none.
    if (std::optional<std::string> named = proxyFor(*url, proxies_)) {
      Result<HttpURL> p = parseHttpURL(*named);
      if (!p) return wrapf(what + ": proxy : ", p.error());
      if (p->scheme != "http")
        return Error::New(what + ": proxy " + quote(redactedURL(*named)) + " : seul un proxy http est pris en charge");
      proxy = std::move(*p);
    }
    Result<HttpResponse> resp = exchange(HttpHop{*req, *url, proxy, time});
    if (!resp) return wrapf(what + ": ", resp.error());
    if (!followsRedirect(*resp)) return resp;
    // redirects counts those already followed: were the limit 3, four exchanges could run, and a
    // redirect in the fourth answer would be the error.
    if (redirects == kMaxRedirects)
      return Error::New(what + ": plus de " + std::to_string(kMaxRedirects) + " redirections");
    // From the second redirect on, req points into redirected, so the next request is built apart
    // and moved in only once it is complete.
    Result<HttpRequest> next = redirectedRequest(*req, *url, resp->status, *resp->header("Location"));
    if (!next) return wrapf(what + ": ", next.error());
    redirected = std::move(*next);
    req = &*redirected;
    url = parseHttpURL(req->url);
    if (!url) return wrapf(what + ": ", url.error());
  }
}

}  // namespace korvid::platform
