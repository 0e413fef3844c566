// The HTTP client the control-plane link uses: one exchange at a time, bound to
// a context, within an overall time limit, following redirects, going through
// the proxy that the environment names, and always verifying the server's
// certificate against the system store (plus an optional extra CA file).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "platform/http/proxy.h"
#include "platform/http/url.h"

namespace korvid::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// The value of the first header of that name, compared without regard to case.
std::optional<std::string> findHeader(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // Bytes of the answer's body that the caller will look at; the client stops
  // reading there, so a huge answer costs no more than this.
  size_t bodyLimit = 0;
  // Given the status and the body read so far, says that the caller has all it
  // will look at: the client stops reading there, so that an answer whose
  // connection stays open after its last useful byte does not hold the caller
  // until the time limit. Unset: read to the end or to bodyLimit.
  std::function<bool(int status, std::string_view body)> bodyComplete;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final response, after redirects
  std::string body;                 // at most the request's bodyLimit bytes
  bool truncated = false;           // the body went on past the limit
  // Reading the body failed after the status arrived (connection lost, time
  // limit, cancellation); body holds what came before.
  Error bodyError;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the answer. Any status is a response; failing
  // to get one (bad URL, no connection, TLS, time limit, cancellation) is an
  // error, wrapping the context's error when the context ended.
  virtual Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) = 0;
};
using HttpClientPtr = std::shared_ptr<HttpClient>;

struct HttpClientOptions {
  Duration timeout = std::chrono::seconds(30);  // connection, redirects and body included
  // PEM certificates trusted in addition to the system store (a development
  // control plane's own certificate); verification itself stays on.
  std::string extraCAFile;
};

// How a method opens a transport error: "Post" for POST.
std::string methodWord(const std::string& method);

// Refuses a header that could end early or smuggle another one: CR, LF or NUL
// in its name or value, or a name that is empty or holds a colon or a blank.
// Do checks every request with it before anything is sent.
Error checkHeaders(const std::vector<HttpHeader>& headers);

// Redirects, followed by the same rules on every backend: at most
// kMaxRedirects; from https only to https; the Authorization header kept only
// while the host stays the same; 301, 302 and 303 turn the request into a GET
// without body (HEAD stays HEAD), 307 and 308 repeat it whole.
inline constexpr int kMaxRedirects = 10;
bool isRedirect(int status);
// The request that follows a redirect from `from` (the request's own URL,
// parsed) answered by status and Location, or the error that refuses it.
Result<HttpRequest> redirectedRequest(const HttpRequest& req, const HttpURL& from, int status,
                                      std::string_view location);

// A response that Do follows rather than returns: a redirect that names where.
bool followsRedirect(const HttpResponse& resp);

// The time one call of Do has, its redirects included: the caller's context
// and the client's overall limit.
struct ExchangeTime {
  ContextPtr ctx;
  Duration limit;      // as the options give it, named in its error
  SteadyTime limitAt;  // when the limit ends

  ExchangeTime(const ContextPtr& c, Duration l) : ctx(c), limit(l), limitAt(deadlineAfter(l)) {}
  // Why the exchange is over: the context's end first, then the limit's; none
  // while it may go on.
  Error over() const;
  // The error of the limit itself.
  Error limitError() const;
};

// One hop of an exchange: one request, to its URL, through the proxy that the
// shared rules chose (an http:// URL) or directly.
struct HttpHop {
  const HttpRequest& req;
  const HttpURL& url;
  const std::optional<HttpURL>& proxy;
  const ExchangeTime& time;
};

// The client that every backend makes: Do checks the request, chooses the
// proxy of each hop, holds the overall time limit and follows redirects, while
// the backend sends one hop at a time. Errors of a hop come back with the hop's
// method and URL in front.
class HopByHopClient : public HttpClient {
 public:
  explicit HopByHopClient(const HttpClientOptions& opts);
  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) final;

 protected:
  // One request and its answer, no redirect followed (a response that
  // followsRedirect need not have its body read). Errors without the method
  // and URL, which Do puts in front.
  virtual Result<HttpResponse> exchange(const HttpHop& hop) = 0;

 private:
  const Duration timeout_;
  const ProxyEnv proxies_;
};

// The platform's client: HTTP/1.1 of its own over Mbed TLS on Linux, WinHTTP on
// Windows.
Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts = {});

}  // namespace korvid::platform
