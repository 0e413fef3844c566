// The peer certificate through Schannel (SSPI). The handshake tokens are moved
// over a non-blocking socket by this file, so that every wait is bounded by the
// limit and the context.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/tls/tls_peer.h"
#include "platform/tls/tls_peer_deadline.h"
#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a server may send before the handshake is over: its certificate chain
// and a few records. A peer that sends more is not a TLS server.
constexpr size_t kMaxHandshakeBytes = size_t(1) << 20;

// Winsock counts its startups, so a cleanup must answer a successful one and no other. The caller
// declares this before its socket, which is then closed while Winsock is still up.
struct WinsockSession {
  bool ok = false;
  WinsockSession() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok) WSACleanup();
  }
};

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

// set tells whether h holds a handle from the system. A failed acquisition leaves it false, and
// the zeroed handle is not freed.
struct Credentials {
  CredHandle h{};
  bool set = false;
  ~Credentials() {
    if (set) FreeCredentialsHandle(&h);
  }
};

// Same rule as Credentials, but set is raised inside handshake, as the first successful call there
// creates the context.
struct SecurityContext {
  CtxtHandle h{};
  bool set = false;
  ~SecurityContext() {
    if (set) DeleteSecurityContext(&h);
  }
};

// Holds the reference that QueryContextAttributesW hands to its caller, who has to release it.
struct CertContext {
  PCCERT_CONTEXT p = nullptr;
  ~CertContext() {
    if (p) CertFreeCertificateContext(p);
  }
};

// Frees an output token: with ISC_REQ_ALLOCATE_MEMORY the package allocates it and the caller
// gives it back.
struct ContextBuffer {
  void* p = nullptr;
  ~ContextBuffer() {
    if (p) FreeContextBuffer(p);
  }
};

Error sspiError(const std::string& what, SECURITY_STATUS st) {
  return Error::WithCode(what + " : " + windowsErrorText(static_cast<DWORD>(st)), st);
}

Error socketError(const std::string& what, int code) {
  return Error::WithCode(what + " : " + windowsErrorText(static_cast<DWORD>(code)), code);
}


enum class Want { Read, Write };

// Waits in short slices, so that the context is looked at often; an error
// when the limit or the context ends first, or the socket failed.
Error waitFor(SOCKET s, Want want, const PeerDeadline& d, const std::string& what) {
  for (;;) {
    auto left = d.at - Clock::now();
    if (d.ctx->done() || left <= 0s) return d.expired(what);
    // Rounded up so that a remainder under one microsecond doesn't become a zero timeout. A full
    // slice is 20000 µs, well below the second that tv_usec may not reach.
    auto slice = std::chrono::ceil<std::chrono::microseconds>(std::min<Clock::duration>(left, 20ms));
    // select overwrites the sets with its answer, so they are filled again at each turn.
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    // Winsock reports a failed connect in the exception set, not in the write set. Without this
    // line a refused connection would look like a slow one until the deadline.
    FD_SET(s, &failed);
    timeval tv{0, static_cast<long>(slice.count())};
    int n = select(0, want == Want::Read ? &ready : nullptr, want == Want::Write ? &ready : nullptr,
                   &failed, &tv);
    if (n == SOCKET_ERROR) return socketError(what, WSAGetLastError());
    if (n > 0) return {};
  }
}

Result<std::unique_ptr<Socket>> dial(const std::string& host, int port, const PeerDeadline& d) {
  const std::string what = "connexion à " + host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* addrs = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addrs); rc != 0)
    return socketError(what, rc);
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(addrs, freeaddrinfo);

  auto sock = std::make_unique<Socket>(socket(addrs->ai_family, addrs->ai_socktype, addrs->ai_protocol));
  if (sock->get() == INVALID_SOCKET) return socketError(what, WSAGetLastError());
  // Set before connect, which would otherwise block past the limit and out of the context's reach.
  u_long nonBlocking = 1;
  if (ioctlsocket(sock->get(), FIONBIO, &nonBlocking) != 0) return socketError(what, WSAGetLastError());
  if (connect(sock->get(), addrs->ai_addr, static_cast<int>(addrs->ai_addrlen)) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return socketError(what, err);
    if (Error e = waitFor(sock->get(), Want::Write, d, what)) return e;
    // The wait also ends when the connection failed; SO_ERROR tells the two apart, with 0 for
    // success.
    int soErr = 0;
    int len = sizeof soErr;
    if (getsockopt(sock->get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
      soErr = WSAGetLastError();
    if (soErr != 0) return socketError(what, soErr);
  }
  return sock;
}

// send may take part of the data: of 3000 bytes it can accept 1000, and the loop goes on with the
// other 2000. The cap of 1 << 20 per call keeps the length within int.
Error sendAll(SOCKET s, const char* data, size_t n, const PeerDeadline& d, const std::string& what) {
  while (n > 0) {
    int w = send(s, data, static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
    if (w > 0) {
      data += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return socketError(what, err);
    if (Error e = waitFor(s, Want::Write, d, what)) return e;
  }
  return {};
}

// Appends what the peer sent to in.
Error receive(SOCKET s, std::vector<char>& in, const PeerDeadline& d, const std::string& what) {
  // Tested before the read, so in can pass the bound by less than one buffer.
  if (in.size() >= kMaxHandshakeBytes)
    return Error::New(what + " : plus de " + std::to_string(kMaxHandshakeBytes) +
                      " octets reçus sans fin de négociation");
  char buf[16384];
  for (;;) {
    int r = recv(s, buf, sizeof buf, 0);
    // One successful read is enough: the engine decides whether the bytes make a whole message and
    // asks again if not.
    if (r > 0) {
      in.insert(in.end(), buf, buf + r);
      return {};
    }
    if (r == 0) return Error::New(what + " : connexion fermée par le serveur");
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return socketError(what, err);
    if (Error e = waitFor(s, Want::Read, d, what)) return e;
  }
}

// Runs the client side of the handshake to its end.
Error handshake(SOCKET s, Credentials& cred, SecurityContext& ctx, const PeerDeadline& d) {
  const std::string what = "poignée de main TLS";
  const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  // Bytes received and not yet consumed by the engine. They outlive a turn of the loop, since a
  // read can end in the middle of a record or hold several.
  std::vector<char> in;
  bool first = true;
  for (;;) {
    // The second, empty buffer is where Schannel reports how many bytes at the end of the first it
    // left unused.
    SecBuffer inBufs[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
    DWORD got = 0;
    // No target name: the server is not asked for a name, and none is checked.
    SECURITY_STATUS st = InitializeSecurityContextW(
        &cred.h, first ? nullptr : &ctx.h, nullptr, want, 0, 0, first ? nullptr : &inDesc, 0,
        first ? &ctx.h : nullptr, &outDesc, &got, nullptr);
    // Marked at once, so that the context is deleted even when a later step fails.
    if (first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) ctx.set = true;
    first = false;
    // Takes ownership before any return below, so the token is freed on each path and at each
    // turn.
    ContextBuffer token{outBufs[0].pvBuffer};
    // Nothing was consumed: in stays whole, receive appends to it, and the next call sees the same
    // start with more behind it.
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      if (Error e = receive(s, in, d, what)) return e;
      continue;
    }
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS)
      return sspiError(what, st);
    // Sent before st is looked at for the end, because the call that completes the handshake can
    // still produce a last token the server waits for.
    if (outBufs[0].cbBuffer > 0 && outBufs[0].pvBuffer)
      if (Error e = sendAll(s, static_cast<const char*>(outBufs[0].pvBuffer), outBufs[0].cbBuffer, d, what))
        return e;
    // What the engine did not consume belongs to the next record.
    if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer <= in.size())
      in.erase(in.begin(), in.end() - inBufs[1].cbBuffer);
    else if (st != SEC_I_INCOMPLETE_CREDENTIALS)
      in.clear();
    if (st == SEC_E_OK) return {};
    // A server asking for a client certificate gets none: the next call goes on without.
    if (st == SEC_I_CONTINUE_NEEDED && in.empty())
      if (Error e = receive(s, in, d, what)) return e;
  }
}

}  // namespace

Result<std::optional<PeerCertificate>> tlsPeerCertificate(const std::string& host, int port,
                                                          Duration limit, const ContextPtr& ctx) {
  PeerDeadline d{deadlineAfter(limit), limit, ctx};
  // The order of the locals matters: they are destroyed in reverse, so the certificate, the TLS
  // context, the credentials and the socket are released before Winsock is.
  WinsockSession winsock;
  if (!winsock.ok) return socketError("WSAStartup", WSAGetLastError());
  auto sock = dial(host, port, d);
  if (!sock) return sock.error();

  // Not verified on purpose: the certificate is only read (see the header).
  // The protocol versions and suites are the system's defaults.
  SCHANNEL_CRED sc{};
  sc.dwVersion = SCHANNEL_CRED_VERSION;
  // The first flag leaves the check of the server's chain to the caller; the second keeps Schannel
  // from picking a client certificate by itself.
  sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  Credentials cred;
  SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                 SECPKG_CRED_OUTBOUND, nullptr, &sc, nullptr,
                                                 nullptr, &cred.h, nullptr);
  if (st != SEC_E_OK) return sspiError("AcquireCredentialsHandle", st);
  cred.set = true;

  SecurityContext tls;
  if (Error e = handshake((*sock)->get(), cred, tls, d)) return e;

  CertContext leaf;
  st = QueryContextAttributesW(&tls.h, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.p);
  // Either form means that the server showed no certificate, which is an empty result and not an
  // error.
  if (st == SEC_E_NO_CREDENTIALS || (st == SEC_E_OK && !leaf.p)) return std::optional<PeerCertificate>();
  if (st != SEC_E_OK) return sspiError("QueryContextAttributes", st);

  BYTE sha1[20];
  DWORD sha1Len = sizeof sha1;
  if (!CertGetCertificateContextProperty(leaf.p, CERT_SHA1_HASH_PROP_ID, sha1, &sha1Len))
    return wrapf("CertGetCertificateContextProperty : ", lastError(GetLastError()));
  // A view into memory that leaf owns, valid until this function returns.
  std::string_view der(reinterpret_cast<const char*>(leaf.p->pbCertEncoded), leaf.p->cbCertEncoded);
  return std::optional<PeerCertificate>(
      peerCertificateFacts(der, std::string_view(reinterpret_cast<const char*>(sha1), sha1Len)));
}

}  // namespace korvid::platform
