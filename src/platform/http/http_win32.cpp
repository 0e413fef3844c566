// The HTTP client on WinHTTP. The client lives as long as the agent: its one
// session (and the connection handle to the control plane's host and port)
// lets WinHTTP keep the connection between reports, while each exchange has a
// request handle of its own. The session makes no proxy choice of its own:
// each request gets the proxy that the shared Do chose for its hop.
// Cancellation and the overall time limit close the request handle from the
// context's callback and end the wait for WinHTTP at once.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/text.h"
#include "platform/http/http.h"
#include "platform/http/proxy.h"
#include "platform/http/shown_url.h"
#include "platform/http/url.h"
#include "platform/http/winhttp_error_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

// Owns one HINTERNET (session, connection or request).
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  InternetHandle(InternetHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() { reset(); }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

struct CertStoreCloser {
  void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using CertStore = std::unique_ptr<void, CertStoreCloser>;
struct CertContextFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using CertChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// A server certificate that the system does not trust is accepted when its
// chain ends in one of the extra authorities; the name and dates are checked
// either way.
Error verifyWithExtraCAs(const CERT_CONTEXT* cert, HCERTSTORE extra, const std::wstring& host) {
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  const CERT_CHAIN_CONTEXT* raw = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, extra, &para, 0, nullptr, &raw))
    return Error::New("chaîne de certificats : " + winhttpErrorText(GetLastError()));
  CertChain chain(raw);

  auto policy = [&](DWORD ignore) {
    HTTPSPolicyCallbackData https{};
    https.cbStruct = sizeof https;
    https.dwAuthType = AUTHTYPE_SERVER;
    https.fdwChecks = ignore;
    https.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA pp{};
    pp.cbSize = sizeof pp;
    pp.pvExtraPolicyPara = &https;
    CERT_CHAIN_POLICY_STATUS ps{};
    ps.cbSize = sizeof ps;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &pp, &ps))
      return static_cast<DWORD>(GetLastError());
    return ps.dwError;
  };
  DWORD status = policy(0);
  if (status == 0) return {};
  if (status == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) && chain->cChain > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    CertContext known(CertFindCertificateInStore(extra, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                 root, nullptr));
    if (known) {
      status = policy(SECURITY_FLAG_IGNORE_UNKNOWN_CA);
      if (status == 0) return {};
    }
  }
  return Error::New("certificat du serveur refusé : " + winhttpErrorText(status));
}

// One exchange in WinHTTP's asynchronous mode: every call is started, then
// waited for here, so that cancellation can end the wait at once. The state is
// shared with WinHTTP's callbacks, which may come after Do has returned; the
// request handle's last callback (HANDLE_CLOSING) drops WinHTTP's share.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  HINTERNET request = nullptr;  // open until closeRequest()
  bool cancelled = false;
  bool completed = false;  // the operation waited for has finished
  DWORD error = 0;         // its failure, 0 when none
  DWORD bytes = 0;         // what a read gave
  HCERTSTORE extra = nullptr;
  std::wstring host;
  bool certChecked = false;
  Error certError;
  // Buffers WinHTTP may still use after Do has given up on the exchange.
  std::wstring headers;
  std::string body;
  char buf[8192];

  // Closes the request outside the lock: WinHTTP may call back on this thread.
  void closeRequest(bool cancel) {
    HINTERNET h;
    {
      std::lock_guard lock(mu);
      h = std::exchange(request, nullptr);
      if (cancel) cancelled = true;
    }
    cv.notify_all();
    if (h) WinHttpCloseHandle(h);
  }

  void complete(DWORD err, DWORD n = 0) {
    {
      std::lock_guard lock(mu);
      completed = true;
      error = err;
      bytes = n;
    }
    cv.notify_all();
  }

  // Waits for the operation just started; ERROR_WINHTTP_OPERATION_CANCELLED
  // when the exchange was cancelled meanwhile.
  DWORD wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return completed || cancelled; });
    if (cancelled) return ERROR_WINHTTP_OPERATION_CANCELLED;
    completed = false;
    return error;
  }
};
using ExchangePtr = std::shared_ptr<Exchange>;

void checkServer(HINTERNET h, Exchange& x) {
  // The TLS handshake is done and nothing of the request has left yet: the
  // moment to refuse a server that only an extra authority could vouch for.
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  Error err;
  if (!WinHttpQueryOption(h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
    err = Error::New("certificat du serveur illisible : " + winhttpErrorText(GetLastError()));
  } else {
    CertContext owned(cert);
    err = verifyWithExtraCAs(cert, x.extra, x.host);
  }
  {
    std::lock_guard lock(x.mu);
    x.certChecked = true;
    x.certError = err;
  }
  if (err) x.closeRequest(true);
}

void CALLBACK onStatus(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD len) {
  if (!context) return;
  auto* holder = reinterpret_cast<ExchangePtr*>(context);
  Exchange& x = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      if (x.extra) checkServer(h, x);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x.complete(0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x.complete(0, len);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      x.complete(0, *static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x.complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete holder;  // WinHTTP's last word on this request
      break;
    default:
      break;
  }
}

class WinHttpClient : public HopByHopClient {
 public:
  WinHttpClient(HttpClientOptions opts, InternetHandle session, CertStore extra)
      : HopByHopClient(opts), session_(std::move(session)), extra_(std::move(extra)) {}

 private:
  Result<HttpResponse> exchange(const HttpHop& hop) override;

  // The connection handle to host:port, kept from one exchange to the next
  // (WinHTTP keeps the connections it opens for the session); a redirect to
  // another host replaces it, so that only one is ever kept.
  std::shared_ptr<InternetHandle> connectionTo(const std::wstring& host, int port, DWORD& error);
  // After a failed exchange the next one starts from a new connection handle.
  void dropConnection(const std::shared_ptr<InternetHandle>& used);

  InternetHandle session_;
  CertStore extra_;
  std::mutex mu_;  // guards what follows
  std::shared_ptr<InternetHandle> connect_;
  std::wstring connectHost_;
  int connectPort_ = 0;
};

std::shared_ptr<InternetHandle> WinHttpClient::connectionTo(const std::wstring& host, int port, DWORD& error) {
  std::lock_guard lock(mu_);
  if (connect_ && connectHost_ == host && connectPort_ == port) return connect_;
  HINTERNET h = WinHttpConnect(session_.get(), host.c_str(), static_cast<INTERNET_PORT>(port), 0);
  if (!h) {
    error = GetLastError();
    return nullptr;
  }
  // An exchange still using the handle replaced keeps it open until it ends.
  connect_ = std::make_shared<InternetHandle>(h);
  connectHost_ = host;
  connectPort_ = port;
  return connect_;
}

void WinHttpClient::dropConnection(const std::shared_ptr<InternetHandle>& used) {
  std::lock_guard lock(mu_);
  if (connect_ == used) connect_.reset();
}

// Redirects are followed by the shared Do rather than by WinHTTP, which would
// repeat the caller's headers (the fleet key, a signature) to any host and
// check each hop's certificate against the first host only.
Result<HttpResponse> WinHttpClient::exchange(const HttpHop& hop) {
  const HttpRequest& req = hop.req;
  const HttpURL* url = &hop.url;
  const bool secure = url->scheme == "https";
  const bool ownCAs = secure && extra_;
  auto shared = std::make_shared<Exchange>();
  Exchange& x = *shared;
  x.extra = ownCAs ? extra_.get() : nullptr;
  x.host = widen(url->host);
  // Ends at the overall limit as well as with the caller's context, so that
  // its callback can end WinHTTP's wait.
  ContextPtr limit = Context::withTimeout(hop.time.ctx, hop.time.limitAt - std::chrono::steady_clock::now());

  auto failure = [&](DWORD code) -> Error {
    {
      std::lock_guard lock(x.mu);
      if (x.certError) return x.certError;
    }
    if (Error e = hop.time.over()) return e;
    if (limit->done() || code == ERROR_WINHTTP_TIMEOUT) return hop.time.limitError();
    return Error::New(winhttpErrorText(code));
  };

  DWORD connectError = 0;
  std::shared_ptr<InternetHandle> connect = connectionTo(x.host, url->port, connectError);
  if (!connect) return failure(connectError);
  // Whatever ends an exchange badly leaves no handle of it to the next one.
  struct DropUnlessClean {
    WinHttpClient& client;
    const std::shared_ptr<InternetHandle>& connect;
    bool clean = false;
    ~DropUnlessClean() {
      if (!clean) client.dropConnection(connect);
    }
  } dropUnlessClean{*this, connect};
  HINTERNET request = WinHttpOpenRequest(connect->get(), widen(req.method).c_str(),
                                         widen(url->target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request) return failure(GetLastError());
  // From here the request's callbacks own one share of the exchange.
  auto* holder = new ExchangePtr(shared);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  {
    const DWORD events = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                         WINHTTP_CALLBACK_FLAG_SEND_REQUEST;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request, &onStatus, events, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      const DWORD code = GetLastError();
      WinHttpCloseHandle(request);
      delete holder;
      return failure(code);
    }
    x.request = request;
  }
  // Closes the request on every way out; a no-op once cancellation did.
  struct CloseAtExit {
    Exchange& x;
    ~CloseAtExit() { x.closeRequest(false); }
  } closeAtExit{x};

  // No WinHTTP wait may outlast the overall limit; the context's callback ends
  // the exchange at the limit itself.
  int ms = static_cast<int>(std::min<int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(hop.time.limit).count(), INT32_MAX));
  WinHttpSetTimeouts(request, ms, ms, ms, ms);
  DWORD responseMs = static_cast<DWORD>(ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);

  if (const std::optional<HttpURL>& p = hop.proxy) {
    std::wstring server = widen(hostPort(*p));
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = server.data();
    if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info))
      return failure(GetLastError());
    if (!p->userinfo.empty()) {
      const size_t colon = p->userinfo.find(':');
      std::wstring user = widen(percentDecode(p->userinfo.substr(0, colon)));
      std::wstring pass = colon == std::string::npos ? std::wstring()
                                                     : widen(percentDecode(p->userinfo.substr(colon + 1)));
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, pass.data(), static_cast<DWORD>(pass.size()));
    }
  }

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER, noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) &&
      !WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
    return failure(GetLastError());

  if (ownCAs) {
    // Let the handshake through an unknown authority; checkServer decides
    // before the request leaves.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return failure(GetLastError());
  }

  for (const HttpHeader& h : req.headers) x.headers += widen(h.name + ": " + h.value + "\r\n");
  x.body = req.body;

  std::shared_ptr<void> watch = limit->onDone([weak = std::weak_ptr<Exchange>(shared)] {
    if (auto live = weak.lock()) live->closeRequest(true);
  });

  const DWORD bodySize = static_cast<DWORD>(x.body.size());
  if (!WinHttpSendRequest(request, x.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : x.headers.c_str(),
                          x.headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          bodySize ? x.body.data() : WINHTTP_NO_REQUEST_DATA, bodySize, bodySize,
                          context))
    return failure(GetLastError());
  if (DWORD e = x.wait()) return failure(e);
  if (!WinHttpReceiveResponse(request, nullptr)) return failure(GetLastError());
  if (DWORD e = x.wait()) return failure(e);
  {
    std::lock_guard lock(x.mu);
    if (ownCAs && !x.certChecked)
      return Error::New("certificat du serveur non vérifié");
  }

  HttpResponse resp;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failure(GetLastError());
  resp.status = static_cast<int>(status);

  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      bool first = true;
      for (const std::string& line : split(narrow(raw), '\n')) {
        std::string_view l = trimSpace(line);
        if (first || l.empty()) {  // the status line, then the final blank line
          first = false;
          continue;
        }
        size_t colon = l.find(':');
        if (colon == std::string_view::npos) continue;
        resp.headers.push_back({std::string(trimSpace(l.substr(0, colon))),
                                std::string(trimSpace(l.substr(colon + 1)))});
      }
    }
  }

  // A redirect's own body is of no use to anyone.
  if (followsRedirect(resp)) {
    dropUnlessClean.clean = true;
    return resp;
  }

  for (;;) {
    if (req.bodyComplete && req.bodyComplete(resp.status, resp.body)) break;
    const size_t room = req.bodyLimit - resp.body.size();
    // One asynchronous call and its completion: the bytes it reports.
    auto step = [&](BOOL started) -> Result<DWORD> {
      const DWORD e = started ? x.wait() : GetLastError();
      if (e) return wrapf("lecture de la réponse : ", failure(e));
      std::lock_guard lock(x.mu);
      return x.bytes;
    };
    // Only what has arrived is asked for: a read of more waits for it to come,
    // and the rest of a body may come late or never.
    Result<DWORD> available = step(WinHttpQueryDataAvailable(request, nullptr));
    if (!available) {
      resp.bodyError = available.error();
      break;
    }
    if (*available == 0) break;
    // One byte past the limit tells a body that goes on from one that ends there.
    const DWORD want = static_cast<DWORD>(std::min<size_t>({sizeof x.buf, room + 1, *available}));
    Result<DWORD> read = step(WinHttpReadData(request, x.buf, want, nullptr));
    if (!read) {
      resp.bodyError = read.error();
      break;
    }
    const DWORD got = *read;
    if (got == 0) break;
    resp.body.append(x.buf, std::min<size_t>(got, room));
    if (got > room) {
      resp.truncated = true;
      break;
    }
  }
  dropUnlessClean.clean = !resp.bodyError;
  return resp;
}

Result<CertStore> loadCAFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
  if (!in) return Error::New("autorités de certification " + quote(path) + " illisibles");
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return Error::New("magasin de certificats : " + winhttpErrorText(GetLastError()));
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  int count = 0;
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
    size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    stop += end.size();
    const std::string block = pem.substr(at, stop - at);
    at = stop;
    DWORD len = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &len, nullptr, nullptr))
      continue;
    std::string der(len, '\0');
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &len, nullptr, nullptr))
      continue;
    if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), len,
                                         CERT_STORE_ADD_ALWAYS, nullptr))
      ++count;
  }
  if (count == 0) return Error::New("autorités de certification " + quote(path) + " : aucun certificat PEM");
  return store;
}

}  // namespace

Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts) {
  CertStore extra;
  if (!opts.extraCAFile.empty()) {
    Result<CertStore> store = loadCAFile(opts.extraCAFile);
    if (!store) return store.error();
    extra = std::move(*store);
  }
  InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session) return Error::New("WinHttpOpen : " + winhttpErrorText(GetLastError()));
  // TLS 1.2 and 1.3 where the system has it; older systems refuse the 1.3 flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return HttpClientPtr(std::make_shared<WinHttpClient>(opts, std::move(session), std::move(extra)));
}

}  // namespace korvid::platform
