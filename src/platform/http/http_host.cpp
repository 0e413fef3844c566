// The HTTP client on Mbed TLS. It lives as long as the agent: it keeps the
// connection to the control plane between reports (when the server keeps it),
// and every TLS connection it opens verifies against the trust store indexed
// once.
#include "platform/http/http_host.h"

#include <mbedtls/base64.h>

#include <optional>

#include "base/text.h"
#include "platform/http/http_wire_host.h"
#ifdef KORVID_HTTP_CURL
#include "platform/http/http_curl_host.h"
#endif
#include "platform/http/shown_url.h"
#include "platform/http/url.h"

namespace korvid::platform {
namespace {

// A redirect's body is read and dropped up to this, so that its connection
// serves the next hop; past it the connection is closed instead.
constexpr size_t kRedirectBodyLimit = 64 * 1024;
constexpr int kMaxInterimAnswers = 10;

std::string basicCredentials(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  // The user and the password as typed, their %XX escapes undone.
  std::string plain = percentDecode(userinfo.substr(0, colon)) + ":" +
                      (colon == std::string_view::npos ? "" : percentDecode(userinfo.substr(colon + 1)));
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  size_t n = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &n,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) != 0)
    n = 0;
  out.resize(n);
  return "Basic " + out;
}

// The Host header's value: the port only when it is not the scheme's own.
std::string hostHeader(const HttpURL& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (u.port != (u.scheme == "https" ? 443 : 80)) h += ":" + std::to_string(u.port);
  return h;
}

// What the caller will look at of a body, and what it said of it.
struct BodySink {
  size_t limit = 0;
  const std::function<bool(int, std::string_view)>* complete = nullptr;
  int status = 0;
  std::string body;
  bool truncated = false;
  bool completed = false;

  bool full() const { return truncated || completed; }
  void take(std::string_view data) {
    if (data.empty() || full()) return;
    const size_t room = limit - body.size();
    if (data.size() > room) {
      body.append(data.data(), room);
      truncated = true;
      return;
    }
    body.append(data);
    if (complete && *complete && (*complete)(status, body)) completed = true;
  }
};

// Reads the head of the answer on c, interim answers passed over. *answered
// tells whether any byte of an answer came, even when it fails.
Result<ResponseHead> readHead(HttpConnection& c, ExchangeWait& wait, bool* answered) {
  size_t scanned = 0;
  for (int interim = 0;;) {
    if (!c.in.empty()) *answered = true;
    Result<std::optional<size_t>> len = responseHeadLength(c.in, scanned);
    if (!len) return len.error();
    if (*len) {
      Result<ResponseHead> head = parseResponseHead(std::string_view(c.in).substr(0, **len));
      c.in.erase(0, **len);
      scanned = 0;
      if (!head) return head.error();
      if (head->status >= 100 && head->status < 200 && head->status != 101) {
        // A server could send them for ever, keeping the exchange to its limit.
        if (++interim > kMaxInterimAnswers) return Error::New("trop de réponses intermédiaires (1xx)");
        continue;
      }
      return head;
    }
    scanned = c.in.size();
    Result<bool> more = c.readMore(wait);
    if (!more) return more.error();
    if (!*more)
      return Error::New(c.in.empty() ? "connexion fermée par le serveur sans réponse"
                                     : "connexion fermée par le serveur au milieu des en-têtes");
  }
}

// Reads the body framed by f into sink. Once the sink is full, only what was
// already read is looked at: *whole then says whether it held the body's end.
// *whole: the body was read to its end, the connection then at the start of
// the next answer (never for a body that ends with the connection).
Error readBody(HttpConnection& c, const BodyFraming& f, BodySink& sink, ExchangeWait& wait, bool* whole) {
  *whole = false;
  uint64_t left = f.length;
  ChunkedDecoder chunked;
  std::string decoded;
  for (;;) {
    switch (f.kind) {
      case BodyFraming::None:
        *whole = true;
        return {};
      case BodyFraming::Length: {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, c.in.size()));
        sink.take(std::string_view(c.in).substr(0, n));
        c.in.erase(0, n);
        left -= n;
        if (left == 0) {
          *whole = true;
          return {};
        }
        break;
      }
      case BodyFraming::Chunked: {
        decoded.clear();
        Result<size_t> used = chunked.feed(c.in, decoded);
        if (!used) return used.error();
        c.in.erase(0, *used);
        sink.take(decoded);
        if (chunked.done()) {
          *whole = true;
          return {};
        }
        break;
      }
      case BodyFraming::UntilClose:
        sink.take(c.in);
        c.in.clear();
        break;
    }
    if (sink.full()) return {};
    Result<bool> more = c.readMore(wait);
    if (!more) return more.error();
    if (!*more) {
      if (f.kind == BodyFraming::UntilClose) return {};
      return Error::New("connexion fermée par le serveur avant la fin du corps");
    }
  }
}

std::string requestHead(const HttpRequest& req, const HttpURL& u, bool absoluteForm,
                        const std::optional<std::string>& proxyAuth) {
  std::string out;
  out.reserve(512);
  out += req.method;
  out += ' ';
  if (absoluteForm) out += "http://" + hostHeader(u);
  out += u.target;
  out += " HTTP/1.1\r\n";
  bool callerHost = false;
  for (const HttpHeader& h : req.headers) callerHost |= equalFoldAscii(h.name, "Host");
  if (!callerHost) out += "Host: " + hostHeader(u) + "\r\n";
  for (const HttpHeader& h : req.headers) {
    // The body is framed here, by its length alone.
    if (equalFoldAscii(h.name, "Content-Length") || equalFoldAscii(h.name, "Transfer-Encoding")) continue;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (!req.body.empty() || (req.method != "GET" && req.method != "HEAD"))
    out += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  if (proxyAuth) out += "Proxy-Authorization: " + *proxyAuth + "\r\n";
  out += "\r\n";
  return out;
}

}  // namespace

// One request and what it leads to.
struct MbedTlsHttpClient::Hop {
  const HttpHop& in;
  std::string route;  // where a connection leads: the target, and the proxy with its credentials
  // Filled by send.
  ConnectionPtr conn;
  ResponseHead head;
};

MbedTlsHttpClient::MbedTlsHttpClient(HttpClientOptions opts, std::shared_ptr<TrustStore> trust,
                                     std::shared_ptr<TlsConfig> tls)
    : HopByHopClient(opts), trust_(std::move(trust)), tls_(std::move(tls)) {}

Result<HttpResponse> MbedTlsHttpClient::exchange(const HttpHop& in) {
  std::unique_lock lock(busy_, std::try_to_lock);
  if (lock) return exchangeOn(in, kept_);
  // Another exchange holds the kept connection: this one opens its own
  // rather than wait without its context.
  ConnectionPtr own;
  return exchangeOn(in, own);
}

Result<HttpResponse> MbedTlsHttpClient::exchangeOn(const HttpHop& in, ConnectionPtr& kept) {
  ExchangeWait wait(in.time);
  Hop hop{in, in.url.scheme + "://" + hostPort(in.url), nullptr, {}};
  if (in.proxy) hop.route += " par " + in.proxy->userinfo + "@" + hostPort(*in.proxy);
  if (Error e = send(hop, kept, wait)) return e;

  const bool keeps = keepsConnection(hop.head) && !saysClose(in.req.headers);
  // Whatever cuts the answer short closes its connection; a whole answer on
  // a connection both sides keep leaves it for the next request.
  auto release = [&](bool whole) {
    if (whole && keeps && hop.conn->in.empty()) {
      std::string().swap(hop.conn->in);
      kept = std::move(hop.conn);
    }
  };
  Result<BodyFraming> framing = bodyFraming(hop.head, in.req.method);
  HttpResponse resp;
  resp.status = hop.head.status;
  resp.headers = std::move(hop.head.headers);
  if (followsRedirect(resp)) {
    BodySink dropped;
    dropped.limit = kRedirectBodyLimit;
    bool whole = false;
    if (framing && !readBody(*hop.conn, *framing, dropped, wait, &whole) && !dropped.truncated) release(whole);
    return resp;
  }
  if (!framing) {
    resp.bodyError = wrapf("lecture de la réponse : ", framing.error());
    return resp;
  }
  BodySink sink;
  sink.limit = in.req.bodyLimit;
  sink.complete = &in.req.bodyComplete;
  sink.status = resp.status;
  bool whole = false;
  Error e = readBody(*hop.conn, *framing, sink, wait, &whole);
  resp.body = std::move(sink.body);
  resp.truncated = sink.truncated;
  if (e) {
    resp.bodyError = wrapf("lecture de la réponse : ", e);
    return resp;
  }
  release(whole);
  return resp;
}

Error MbedTlsHttpClient::send(Hop& hop, ConnectionPtr& kept, ExchangeWait& wait) {
  const HttpRequest& req = hop.in.req;
  const std::optional<HttpURL>& proxy = hop.in.proxy;
  const bool tunnel = proxy && hop.in.url.scheme == "https";
  std::optional<std::string> proxyAuth;
  if (proxy && !proxy->userinfo.empty() && !tunnel) proxyAuth = basicCredentials(proxy->userinfo);
  const std::string head = requestHead(req, hop.in.url, proxy && !tunnel, proxyAuth);

  bool reused = false;
  if (kept && kept->route() == hop.route && kept->stillIdle()) {
    hop.conn = std::move(kept);
    reused = true;
  }
  kept.reset();
  for (;;) {
    if (!hop.conn) {
      Result<ConnectionPtr> c = connect(hop, wait);
      if (!c) return c.error();
      hop.conn = std::move(*c);
    }
    bool answered = false;
    // Head and body leave in one write when the body is small.
    Error e = req.body.size() <= 16 * 1024 ? hop.conn->writeAll(head + req.body, wait)
                                            : hop.conn->writeAll(head, wait);
    if (!e && req.body.size() > 16 * 1024) e = hop.conn->writeAll(req.body, wait);
    if (!e) {
      Result<ResponseHead> h = readHead(*hop.conn, wait, &answered);
      if (h) {
        hop.head = std::move(*h);
        return {};
      }
      e = h.error();
    }
    // The server may have closed a kept connection just as the request left:
    // once, on a new one.
    hop.conn.reset();
    if (!reused || answered || static_cast<bool>(wait.over())) return e;
    reused = false;
  }
}

Result<MbedTlsHttpClient::ConnectionPtr> MbedTlsHttpClient::connect(const Hop& hop, ExchangeWait& wait) {
  const HttpURL& url = hop.in.url;
  const std::optional<HttpURL>& proxy = hop.in.proxy;
  const HttpURL& first = proxy ? *proxy : url;
  Result<Socket> sock = dialTcp(first.host, first.port, wait, lookups_);
  if (!sock) return sock.error();
  auto conn = std::make_unique<HttpConnection>(std::move(*sock), hop.route);
  if (url.scheme != "https") return conn;

  if (proxy) {
    const std::string target = hostPort(url);
    std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy->userinfo.empty()) connect += "Proxy-Authorization: " + basicCredentials(proxy->userinfo) + "\r\n";
    connect += "\r\n";
    const std::string what = "proxy " + hostPort(*proxy) + " : ";
    if (Error e = conn->writeAll(connect, wait)) return wrapf(what, e);
    bool answered = false;
    Result<ResponseHead> h = readHead(*conn, wait, &answered);
    if (!h) return wrapf(what, h.error());
    if (h->status < 200 || h->status > 299)
      return Error::New(what + "tunnel vers " + target + " refusé (statut " + std::to_string(h->status) + ")");
    // Bytes before the TLS that the target starts would come from the proxy.
    if (!conn->in.empty()) return Error::New(what + "données inattendues après l'ouverture du tunnel");
  }
  if (Error e = trust_->refresh()) return e;
  if (Error e = conn->startTls(*tls_, url.host, wait)) return e;
  return conn;
}

Result<std::shared_ptr<MbedTlsHttpClient>> NewMbedTlsHttpClient(const HttpClientOptions& opts, SystemTrust system) {
  std::vector<ExtraAuthority> extra;
  if (!opts.extraCAFile.empty()) {
    Result<std::vector<ExtraAuthority>> certs = loadCAFile(opts.extraCAFile);
    if (!certs) return certs.error();
    extra = std::move(*certs);
  }
  auto trust = std::make_shared<TrustStore>(std::move(system), std::move(extra));
  Result<std::shared_ptr<TlsConfig>> tls = TlsConfig::New(trust);
  if (!tls) return tls.error();
  return std::make_shared<MbedTlsHttpClient>(opts, std::move(trust), std::move(*tls));
}

Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts) {
#ifdef KORVID_HTTP_CURL
  return NewCurlHttpClient(opts, defaultSystemTrust());
#endif
  Result<std::shared_ptr<MbedTlsHttpClient>> c = NewMbedTlsHttpClient(opts, defaultSystemTrust());
  if (!c) return c.error();
  return HttpClientPtr(*c);
}

}  // namespace korvid::platform
