// The HTTP client on libcurl. One easy handle per exchange: the client keeps no
// connection between reports, which come tens of seconds apart at best.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/text.h"
#include "platform/http.h"
#include "platform/proxy.h"
#include "platform/url.h"

namespace korvid::platform {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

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
  const Context* ctx = nullptr;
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
    return 0;  // the caller has what it needs; the rest may never come
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->ctx->done() ? 1 : 0;
}

class CurlClient : public HttpClient {
 public:
  CurlClient(HttpClientOptions opts, std::vector<X509Ptr> extraCAs)
      : opts_(std::move(opts)), extraCAs_(std::move(extraCAs)), proxies_(proxyEnvironment()) {}

  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) override;

 private:
  static CURLcode addExtraCAs(CURL*, void* sslctx, void* user) {
    auto* self = static_cast<CurlClient*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    // Added beside the system's authorities, never in their place; a
    // certificate already in the store is refused harmlessly.
    for (const X509Ptr& c : self->extraCAs_) X509_STORE_add_cert(store, c.get());
    return CURLE_OK;
  }

  HttpClientOptions opts_;
  std::vector<X509Ptr> extraCAs_;
  ProxyEnv proxies_;
};

Result<HttpResponse> CurlClient::Do(const ContextPtr& ctx, const HttpRequest& req) {
  const std::string what = methodWord(req.method) + " " + quote(req.url);
  Result<HttpURL> url = parseHttpURL(req.url);
  if (!url) return url.error();
  if (Error e = checkHeaders(req.headers)) return wrapf(what + ": ", e);
  if (Error e = curlReady()) return e;
  if (ctx->done()) return wrapf(what + ": ", ctx->err());

  CurlHandle h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error::New(what + ": libcurl indisponible");
  CURL* c = h.get();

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
  x.ctx = ctx.get();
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
  if (!extraCAs_.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &CurlClient::addExtraCAs);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
  }
  // The proxy is chosen here, by the same rules as on Windows; "" keeps libcurl
  // from applying its own reading of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

  const CURLcode rc = curl_easy_perform(c);
  x.resp.status = x.status;
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && (x.resp.truncated || x.completed)))
    return std::move(x.resp);

  Error cause;
  if (ctx->done()) {
    cause = ctx->err();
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

Result<std::vector<X509Ptr>> loadCAFile(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return Error::New("autorités de certification " + quote(path) + " illisibles");
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    certs.emplace_back(cert, X509_free);
  ERR_clear_error();  // the end of the file is reported as an error by the reader
  if (certs.empty())
    return Error::New("autorités de certification " + quote(path) + " : aucun certificat PEM");
  return certs;
}

}  // namespace

Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts) {
  if (Error e = curlReady()) return e;
  std::vector<X509Ptr> extra;
  if (!opts.extraCAFile.empty()) {
    Result<std::vector<X509Ptr>> certs = loadCAFile(opts.extraCAFile);
    if (!certs) return certs.error();
    extra = std::move(*certs);
  }
  return HttpClientPtr(std::make_shared<CurlClient>(opts, std::move(extra)));
}

}  // namespace korvid::platform
