// The HTTP client on libcurl. The client lives as long as the agent: its one
// session keeps the connection to the control plane between reports (when the
// server keeps it), and every TLS connection it opens is handed the trust
// store loaded once, instead of libcurl reading the system bundle again.
#include "platform/host/http_curl.h"

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/url.h"

namespace korvid::platform {
namespace {

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Error curlReady() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return Error::New(std::string("libcurl : ") + curl_easy_strerror(rc));
  return {};
}

// "Post" for POST: how the method opens a transport error.
std::string methodWord(const std::string& method) {
  std::string w = asciiLower(method);
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one exchange share.
struct Exchange {
  CURL* easy = nullptr;
  TrustStore* trust = nullptr;
  Error trustError;  // the trust store could not be loaded
  size_t limit = 0;
  const std::function<bool(int, std::string_view)>* complete = nullptr;
  bool completed = false;  // the caller's bodyComplete said so
  HttpResponse resp;
  int status = 0;
  bool sawLocation = false;
  // The headers of the response that will be handed back are complete; a
  // failure after this point is a body failure, not a transport one.
  bool finalHeaders = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response begins (after an interim answer or a redirect).
    x->resp.headers.clear();
    x->resp.body.clear();
    x->resp.truncated = false;
    x->sawLocation = false;
    x->finalHeaders = false;
    size_t sp = line.find(' ');
    x->status = 0;
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
      x->status = x->status * 10 + (line[i] - '0');
  } else if (line.empty()) {
    const bool interim = x->status >= 100 && x->status < 200;
    const bool redirect = isFollowedRedirect(x->status) && x->sawLocation;
    if (!interim && !redirect) x->finalHeaders = true;
  } else if ((line.front() == ' ' || line.front() == '\t') && !x->resp.headers.empty()) {
    x->resp.headers.back().value += ' ';
    x->resp.headers.back().value += trimSpace(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    HttpHeader h{std::string(trimSpace(line.substr(0, colon))),
                 std::string(trimSpace(line.substr(colon + 1)))};
    if (equalFoldAscii(h.name, "Location")) x->sawLocation = true;
    x->resp.headers.push_back(std::move(h));
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  const size_t room = x->limit - x->resp.body.size();
  if (len > room) {
    // Enough: stop the transfer rather than read what nobody will look at.
    x->resp.body.append(data, room);
    x->resp.truncated = true;
    return 0;
  }
  x->resp.body.append(data, len);
  if (*x->complete && (*x->complete)(x->status, x->resp.body)) {
    x->completed = true;
    // A body that came whole ends the transfer by itself and leaves the
    // connection for the next exchange.
    curl_off_t length = -1;
    if (curl_easy_getinfo(x->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
        x->resp.body.size() >= static_cast<size_t>(length))
      return len;
    return 0;  // the caller has what it needs; the rest may never come
  }
  return len;
}

// Every new TLS connection verifies against the client's one store.
CURLcode useTrustStore(CURL*, void* sslctx, void* user) {
  auto* x = static_cast<Exchange*>(user);
  Result<X509StorePtr> store = x->trust->get();
  if (!store) {
    x->trustError = store.error();
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), store->get());  // its own reference
  return CURLE_OK;
}

// Clears the transfer handle's options when the exchange ends, so that none of
// them points into an exchange that is gone.
struct ClearAtExit {
  CurlSession& session;
  ~ClearAtExit() { session.fresh(); }
};

}  // namespace

CurlClient::CurlClient(HttpClientOptions opts, SystemTrust system, std::vector<X509Ptr> extra,
                       std::shared_ptr<CurlSession> session)
    : opts_(std::move(opts)),
      trust_(std::move(system), std::move(extra)),
      proxies_(proxyEnvironment()),
      session_(std::move(session)) {}

Result<HttpResponse> CurlClient::Do(const ContextPtr& ctx, const HttpRequest& req) {
  const std::string what = methodWord(req.method) + " " + quote(req.url);
  if (Result<HttpURL> url = parseHttpURL(req.url); !url) return url.error();
  if (Error e = checkHeaders(req.headers)) return wrapf(what + ": ", e);
  if (ctx->done()) return wrapf(what + ": ", ctx->err());
  std::unique_lock lock(busy_, std::try_to_lock);
  if (lock) return exchange(ctx, req, *session_);
  // Another exchange holds the kept session: this one gets a session of its
  // own rather than wait without its context.
  std::shared_ptr<CurlSession> own = CurlSession::New();
  if (!own) return Error::New(what + ": libcurl indisponible");
  return exchange(ctx, req, *own);
}

Result<HttpResponse> CurlClient::exchange(const ContextPtr& ctx, const HttpRequest& req,
                                          CurlSession& session) {
  const std::string what = methodWord(req.method) + " " + quote(req.url);
  Result<HttpURL> url = parseHttpURL(req.url);
  if (!url) return url.error();
  CURL* c = session.fresh();
  ClearAtExit clearAtExit{session};

  HeaderList headers(nullptr, curl_slist_free_all);
  auto addHeader = [&](const std::string& line) {
    if (curl_slist* l = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(l);
    }
  };
  bool hasAccept = false, hasType = false;
  for (const HttpHeader& hd : req.headers) {
    hasAccept |= equalFoldAscii(hd.name, "Accept");
    hasType |= equalFoldAscii(hd.name, "Content-Type");
    // "Name:" would tell libcurl to drop the header; "Name;" sends it empty.
    addHeader(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // Send only what the caller asked for: no libcurl defaults, no 100-continue.
  addHeader("Expect:");
  if (!hasAccept) addHeader("Accept:");
  if (!hasType) addHeader("Content-Type:");

  Exchange x;
  x.easy = c;
  x.trust = &trust_;
  x.limit = req.bodyLimit;
  x.complete = &req.bodyComplete;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // libcurl enforces the nearer of our own limit and the context's deadline.
  using std::chrono::milliseconds;
  long timeoutMs = static_cast<long>(std::chrono::duration_cast<milliseconds>(opts_.timeout).count());
  bool contextDeadline = false;
  if (std::optional<SteadyTime> dl = ctx->deadline()) {
    auto left = std::chrono::duration_cast<milliseconds>(*dl - std::chrono::steady_clock::now()).count();
    if (left < timeoutMs) {
      timeoutMs = left > 0 ? static_cast<long>(left) : 1;
      contextDeadline = true;
    }
  }
  const std::optional<std::string> proxy = proxyFor(*url, proxies_);

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl drops Authorization itself when a redirect changes the host; an
  // https exchange must also never continue in clear.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, url->scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // several tasks; no SIGALRM tricks
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl loads nothing itself: the store comes from useTrustStore.
  curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &useTrustStore);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &x);
  // The proxy is chosen here, by the same rules as on Windows; "" keeps libcurl
  // from applying its own reading of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);

  const CURLcode rc = session.perform(ctx);
  x.resp.status = x.status;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && (x.resp.truncated || x.completed)))
    return std::move(x.resp);

  Error cause;
  if (ctx->done()) {
    cause = ctx->err();
  } else if (x.trustError) {
    cause = x.trustError;
  } else if (rc == CURLE_OPERATION_TIMEDOUT && contextDeadline) {
    cause = ErrDeadlineExceeded();
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    cause = Error::Wrap(ErrDeadlineExceeded().text() + " (limite de " + formatDuration(opts_.timeout) +
                            " de l'échange)",
                        ErrDeadlineExceeded());
  } else {
    cause = Error::New(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  }
  if (x.finalHeaders) {
    x.resp.bodyError = wrapf("lecture de la réponse : ", cause);
    return std::move(x.resp);
  }
  return wrapf(what + ": ", cause);
}

// libcurl's own defaults: where the system keeps its authorities.
static SystemTrust curlDefaultTrust() {
  SystemTrust t;
  if (CURL* probe = curl_easy_init()) {
    char* file = nullptr;
    char* dir = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) t.file = file;
    if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir) == CURLE_OK && dir) t.dir = dir;
    curl_easy_cleanup(probe);
  }
  return t;
}

Result<std::shared_ptr<CurlClient>> NewCurlClient(const HttpClientOptions& opts, SystemTrust system) {
  if (Error e = curlReady()) return e;
  std::vector<X509Ptr> extra;
  if (!opts.extraCAFile.empty()) {
    Result<std::vector<X509Ptr>> certs = loadCAFile(opts.extraCAFile);
    if (!certs) return certs.error();
    extra = std::move(*certs);
  }
  std::shared_ptr<CurlSession> session = CurlSession::New();
  if (!session) return Error::New("libcurl indisponible");
  return std::make_shared<CurlClient>(opts, std::move(system), std::move(extra), std::move(session));
}

Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts) {
  Result<std::shared_ptr<CurlClient>> c = NewCurlClient(opts, curlDefaultTrust());
  if (!c) return c.error();
  return HttpClientPtr(*c);
}

}  // namespace korvid::platform
