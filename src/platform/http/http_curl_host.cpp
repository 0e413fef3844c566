#include "platform/http/http_curl_host.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/text.h"
#include "platform/http/http_wire_host.h"
#include "platform/http/shown_url.h"
#include "platform/tls/peer_check_host.h"

namespace korvid::platform {
namespace {

// A redirect's body is read and dropped up to this, so that its connection
// serves the next hop; past it the connection is closed instead.
constexpr size_t kRedirectBodyLimit = 64 * 1024;

Error curlReady() {
  static const CURLcode rc = [] {
    if (Error e = tlsLibraryReady()) return CURLE_FAILED_INIT;
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  if (rc != CURLE_OK) return Error::New(std::string("libcurl : ") + curl_easy_strerror(rc));
  return {};
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// A server could send interim answers for ever, keeping the exchange to its limit.
constexpr int kMaxInterimAnswers = 10;

// What one hop gathers from libcurl's callbacks.
struct HopState {
  CURL* easy = nullptr;
  const HttpRequest* req = nullptr;
  TrustStore* trust = nullptr;
  int status = 0;
  std::vector<HttpHeader> headers;
  std::string body;
  size_t limit = 0;
  bool redirect = false;
  bool truncated = false;
  bool completed = false;
  Error trustError;
  // The checks of the handshake this hop opens, if it opens one.
  std::optional<PeerCheck> peer;
  std::string host;
  // The head being read, as it came, checked by the own rules once whole:
  // libcurl is laxer with what a proxy on the way could read otherwise.
  std::string head;
  size_t headLines = 0;
  int interim = 0;
  bool headDone = false;  // the final answer's head; what follows are trailers
  Error headError;        // no answer to give
  // libcurl hands a chunked body over as it came: the size lines are checked here.
  std::optional<ChunkedDecoder> chunked;
  Error framingError;  // an answer whose body cannot be read
};

size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* s = static_cast<HopState*>(p);
  const std::string_view line(data, size * n);
  if (s->headDone) return size * n;  // trailers, read by the chunked decoder
  if (line.starts_with("HTTP/")) {   // a new answer: an interim one's head is dropped
    s->head.clear();
    s->headLines = 0;
  }
  s->head.append(line);
  if (s->head.size() > kMaxResponseHead) {
    Result<std::optional<size_t>> len = responseHeadLength(s->head);
    s->headError = len ? Error::New("en-têtes de la réponse trop longs") : len.error();
    return 0;
  }
  // The status line and kMaxHeaderLines headers: one more is refused now.
  if (++s->headLines > kMaxHeaderLines + 1) {
    s->headError = Error::New("réponse de plus de " + std::to_string(kMaxHeaderLines) + " lignes d'en-tête");
    return 0;
  }
  if (!trimSpace(line).empty()) return size * n;
  Result<ResponseHead> h = parseResponseHead(s->head);
  if (!h) {
    s->headError = h.error();
    return 0;
  }
  s->status = h->status;
  s->headers = std::move(h->headers);
  if (h->status < 200) {
    if (++s->interim > kMaxInterimAnswers) {
      s->headError = Error::New("trop de réponses intermédiaires (1xx)");
      return 0;
    }
    return size * n;
  }
  s->headDone = true;
  Result<BodyFraming> framing = bodyFraming(ResponseHead{h->status, h->http11, s->headers}, s->req->method);
  if (!framing) {
    s->framingError = framing.error();
    return 0;
  }
  if (framing->kind == BodyFraming::Chunked) s->chunked.emplace();
  HttpResponse probe;
  probe.status = s->status;
  probe.headers = s->headers;
  s->redirect = followsRedirect(probe);
  s->limit = s->redirect ? kRedirectBodyLimit : s->req->bodyLimit;
  return size * n;
}

// Past the limit, or once the caller has its value, the transfer stops here:
// libcurl then closes the connection.
size_t onBody(char* data, size_t size, size_t n, void* p) {
  auto* s = static_cast<HopState*>(p);
  const size_t len = size * n;
  std::string decoded;
  std::string_view in(data, len);
  bool ended = false;  // the body's last byte is in
  if (s->chunked) {
    Result<size_t> used = s->chunked->feed(in, decoded);
    if (!used) {
      s->framingError = used.error();
      return CURL_WRITEFUNC_ERROR;
    }
    in = decoded;
    ended = s->chunked->done();
  }
  if (s->redirect) {
    if (s->body.size() + in.size() > s->limit) {
      s->truncated = true;
      return CURL_WRITEFUNC_ERROR;
    }
    s->body.append(in);
    return len;
  }
  const size_t room = s->limit - s->body.size();
  if (in.size() > room) {
    s->body.append(in.substr(0, room));
    s->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  s->body.append(in);
  if (!in.empty() && s->req->bodyComplete && s->req->bodyComplete(s->status, s->body)) {
    s->completed = true;
    // With the body's last byte, the transfer ends by itself and the
    // connection stays; before it, stopping closes the connection.
    curl_off_t length = -1;
    curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (ended || (length >= 0 && static_cast<curl_off_t>(s->body.size()) == length)) return len;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Every new TLS connection: the client's own settings and trust store.
CURLcode onTlsConfig(CURL*, void* conf, void* p) {
  auto* s = static_cast<HopState*>(p);
  if (Error e = s->trust->refresh()) {
    s->trustError = e;
    return CURLE_SSL_CACERT_BADFILE;
  }
  auto* c = static_cast<mbedtls_ssl_config*>(conf);
  applyClientSettings(c, *s->trust);
  // The agent's own peer checks, in place of libcurl's callback (which
  // only logs while both verifications are on). The configuration is the
  // connection's own and verifies only during this hop's handshake: without
  // renegotiation, the check is never called once the hop has ended.
  s->peer.emplace(s->host);
  mbedtls_ssl_conf_verify(c, &PeerCheck::verify, &*s->peer);
  return CURLE_OK;
}

// A multi handle, shared with the context's callback that wakes it: a
// cancellation may be running that callback on its own thread while the
// exchange ends and the client goes, so the handle lives until both are done.
struct Multi {
  CURLM* handle = curl_multi_init();
  Multi() = default;
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;
  ~Multi() {
    if (handle) curl_multi_cleanup(handle);
  }
};

}  // namespace

// The easy handle (which keeps the connection) and the multi handle that
// drives it, so that a cancellation wakes the wait at once.
struct CurlHttpClient::Handles {
  CURL* easy = curl_easy_init();
  std::shared_ptr<Multi> multi = std::make_shared<Multi>();
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
  }
};

CurlHttpClient::CurlHttpClient(const HttpClientOptions& opts, std::shared_ptr<TrustStore> trust)
    : HopByHopClient(opts), trust_(std::move(trust)), kept_(std::make_unique<Handles>()) {}

CurlHttpClient::~CurlHttpClient() = default;

Result<HttpResponse> CurlHttpClient::exchange(const HttpHop& hop) {
  std::unique_lock lock(busy_, std::try_to_lock);
  if (lock) return exchangeOn(hop, *kept_);
  // Another exchange holds the kept handle: this one opens its own rather
  // than wait without its context.
  Handles own;
  return exchangeOn(hop, own);
}

Result<HttpResponse> CurlHttpClient::exchangeOn(const HttpHop& hop, Handles& h) {
  if (!h.easy || !h.multi->handle) return Error::New("libcurl : poignée indisponible");
  CURL* e = h.easy;
  const HttpRequest& req = hop.req;
  HopState state;
  state.easy = e;
  state.req = &req;
  state.trust = trust_.get();
  state.host = hop.url.host;
  state.limit = req.bodyLimit;

  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &onTlsConfig);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &state);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);
  // The chunked coding comes as it was sent, for onBody's decoder; libcurl
  // still follows it to find where the answer ends.
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
  Slist connectTo;
  if (!connectTo_.empty()) {
    connectTo.reset(curl_slist_append(nullptr, ("::" + connectTo_ + ":").c_str()));
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());
  }
  // A request that says Connection: close leaves no connection behind.
  if (std::optional<std::string> c = findHeader(req.headers, "Connection"); c && asciiLower(*c).find("close") != std::string::npos)
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // The shared Do chose the proxy; none means none, whatever the environment says.
  const std::string proxy = hop.proxy ? "http://" + (hop.proxy->userinfo.empty() ? "" : hop.proxy->userinfo + "@") +
                                            hostPort(*hop.proxy)
                                      : std::string();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.time.limitAt - std::chrono::steady_clock::now());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));

  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // Exactly the caller's headers: libcurl's own Accept, Expect and form type off.
  Slist headers;
  auto add = [&](const std::string& line) {
    if (curl_slist* l = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(l);
    }
  };
  for (const char* off : {"Accept:", "Expect:"}) add(off);
  if (!findHeader(req.headers, "Content-Type")) add("Content-Type:");
  for (const HttpHeader& hd : req.headers) {
    if (equalFoldAscii(hd.name, "Content-Length") || equalFoldAscii(hd.name, "Transfer-Encoding")) continue;
    add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // To a proxy, only what HTTP/1.1 asks for: no Proxy-Connection of libcurl's.
  Slist proxyHeaders(curl_slist_append(nullptr, "Proxy-Connection:"));
  curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaders.get());

  // An answer whose head came whole and whose body was cut short by why.
  auto cutShort = [&state](Error why) {
    HttpResponse resp;
    resp.status = state.status;
    resp.headers = std::move(state.headers);
    resp.body = std::move(state.body);
    resp.bodyError = std::move(why);
    return resp;
  };

  // The context's end wakes the wait at once.
  std::shared_ptr<void> watch = hop.time.ctx->onDone([multi = h.multi] { curl_multi_wakeup(multi->handle); });
  CURLM* m = h.multi->handle;
  curl_multi_add_handle(m, e);
  struct Remove {
    CURLM* m;
    CURL* e;
    ~Remove() { curl_multi_remove_handle(m, e); }
  } remove{m, e};
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK)
      return Error::New(std::string("libcurl : ") + curl_multi_strerror(mc));
    int queued = 0;
    bool finished = false;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    if (Error over = hop.time.over()) {
      if (!state.headDone) return over;
      return cutShort(wrapf("lecture de la réponse : ", over));
    }
    SteadyTime until = hop.time.limitAt;
    if (std::optional<SteadyTime> at = hop.time.ctx->deadline()) until = std::min(until, *at);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::clamp<int64_t>(ms.count(), 0, 1000)), nullptr);
  }
  if (state.trustError) return state.trustError;
  if (state.headError) return state.headError;
  if (state.framingError) return cutShort(wrapf("lecture de la réponse : ", state.framingError));
  const bool stopped = result == CURLE_WRITE_ERROR && (state.truncated || state.completed);
  if (result != CURLE_OK && !stopped && !(state.redirect && result == CURLE_WRITE_ERROR)) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
    if (result == CURLE_OPERATION_TIMEDOUT) return hop.time.limitError();
    if (result == CURLE_PEER_FAILED_VERIFICATION)
      return Error::New("certificat refusé : " + (state.peer && state.peer->seen() ? state.peer->refusal(state.peer->seen()) : detail));
    long tunnel = 0;
    if (hop.proxy && curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &tunnel) == CURLE_OK && tunnel != 0 &&
        (tunnel < 200 || tunnel > 299))
      return Error::New("proxy " + hostPort(*hop.proxy) + " : tunnel vers " + hostPort(hop.url) + " refusé (statut " +
                        std::to_string(tunnel) + ")");
    if (result == CURLE_GOT_NOTHING) return Error::New("connexion fermée par le serveur sans réponse");
    // libcurl refuses a NUL in a head line before onHeader sees the line.
    if (result == CURLE_WEIRD_SERVER_REPLY && detail.starts_with("Nul byte"))
      return Error::New("caractère interdit (NUL ou CR) dans un en-tête");
    if (!state.headDone) return Error::New(detail);
    // The agent's words for a body that the connection's end cut short.
    const std::string problem =
        result == CURLE_PARTIAL_FILE ? "connexion fermée par le serveur avant la fin du corps" : detail;
    return cutShort(Error::New("lecture de la réponse : " + problem));
  }
  HttpResponse resp;
  resp.status = state.status;
  resp.headers = std::move(state.headers);
  if (!state.redirect) {
    resp.body = std::move(state.body);
    resp.truncated = state.truncated;
  }
  return resp;
}

Result<std::shared_ptr<CurlHttpClient>> NewCurlHttpClient(const HttpClientOptions& opts, SystemTrust system) {
  if (Error e = curlReady()) return e;
  std::vector<ExtraAuthority> extra;
  if (!opts.extraCAFile.empty()) {
    Result<std::vector<ExtraAuthority>> certs = loadCAFile(opts.extraCAFile);
    if (!certs) return certs.error();
    extra = std::move(*certs);
  }
  return std::make_shared<CurlHttpClient>(opts, std::make_shared<TrustStore>(std::move(system), std::move(extra)));
}

Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts) {
  Result<std::shared_ptr<CurlHttpClient>> c = NewCurlHttpClient(opts, defaultSystemTrust());
  if (!c) return c.error();
  return HttpClientPtr(*c);
}

}  // namespace korvid::platform
