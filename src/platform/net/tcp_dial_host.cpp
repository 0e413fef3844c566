/*
 * Opens a TCP connection to a host and port without outlasting the exchange it serves. dialTcp
 * gets an address list from resolve, then passes the addresses one by one to connectTo until one
 * connects or the wait ends. Numeric hosts are converted on the spot, while names go to a detached
 * thread that reports back through a shared Lookup. A counter shared by the look-ups of one client
 * bounds how many such threads run at once.
 */
#include "platform/net/tcp_dial_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvid::platform {
namespace {

struct AddrFree {
  void operator()(addrinfo* p) const { freeaddrinfo(p); }
};
using AddrList = std::unique_ptr<addrinfo, AddrFree>;

// What a lookup's thread hands back. The thread keeps it alive, so that an
// exchange that stopped waiting leaves nothing behind it for the thread to
// write into.
struct Lookup {
  // Signalled only after rc and addrs are set; the waiting side polls its descriptor.
  WakeFd finished;
  // Guards rc and addrs, which the look-up's thread writes and resolve reads.
  std::mutex mu;
  int rc = 0;
  AddrList addrs;
};

std::string causeOf(int err) {
  switch (err) {
    case ECONNREFUSED: return "connexion refusée";
    case ETIMEDOUT: return "pas de réponse de l'hôte";
    case EHOSTUNREACH: return "hôte injoignable";
    case ENETUNREACH: return "réseau injoignable";
    case ECONNRESET: return "connexion réinitialisée";
    default: return std::strerror(err);
  }
}

std::string lookupCause(int rc) {
  switch (rc) {
    case EAI_NONAME: return "nom inconnu";
#ifdef EAI_NODATA
    case EAI_NODATA: return "nom sans adresse";
#endif
    case EAI_AGAIN: return "serveur de noms injoignable ou sans réponse";
    case EAI_SYSTEM: return std::strerror(errno);
    default: return gai_strerror(rc);
  }
}

Result<AddrList> resolve(const std::string& host, int port, ExchangeWait& wait,
                         const std::shared_ptr<NameLookups::State>& lookups) {
  addrinfo hints{};
  // Asking for stream sockets keeps an address from being listed once per socket type. The family
  // stays unspecified, so both IPv4 and IPv6 addresses can come back.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  // Only the success of the parse matters; an in6_addr is large enough for either family.
  in6_addr scratch{};
  if (inet_pton(AF_INET, host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, host.c_str(), &scratch) == 1) {
    // A numeric address needs no lookup and no thread.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* raw = nullptr;
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw); rc != 0) return Error::New(lookupCause(rc));
    return AddrList(raw);
  }
  auto lookup = std::make_shared<Lookup>();
  if (!lookup->finished.ok()) return Error::New(std::string("eventfd : ") + std::strerror(errno));
  // fetch_add returns the count before this look-up: 3 lets it in as the fourth, 4 refuses it and
  // the addition is undone. Adding and testing in one atomic step keeps two callers from both
  // taking the last place.
  if (lookups->pending.fetch_add(1) >= NameLookups::kMaxPending) {
    lookups->pending.fetch_sub(1);
    return Error::New("recherche du nom refusée : " + std::to_string(NameLookups::kMaxPending) +
                      " recherches précédentes toujours sans réponse");
  }
  try {
    // Everything is captured by value, because the thread may still be running after resolve has
    // returned and its caller's strings are gone.
    std::thread([lookup, lookups, host, service, hints] {
      addrinfo* raw = nullptr;
      const int rc = lookups->resolve(host.c_str(), service.c_str(), &hints, &raw);
      {
        std::lock_guard lock(lookup->mu);
        lookup->rc = rc;
        lookup->addrs.reset(raw);
      }
      // The place is given back before the signal, so a caller woken by it no longer finds this
      // look-up counted.
      lookups->pending.fetch_sub(1);
      lookup->finished.signal();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread started, so nothing else would give the place back.
    lookups->pending.fetch_sub(1);
    return Error::New(std::string("recherche du nom : ") + e.what());
  }
  // Leaving here does not stop the look-up: its thread keeps the Lookup alive and its place in
  // pending until the resolver returns.
  if (Error e = wait.ready(lookup->finished.fd(), POLLIN)) return e;
  std::lock_guard lock(lookup->mu);
  if (lookup->rc != 0) return Error::New(lookupCause(lookup->rc));
  return std::move(lookup->addrs);
}

// One address: the socket once connected, or why not.
Result<Socket> connectTo(const addrinfo& a, ExchangeWait& wait, bool& waitEnded) {
  // Non-blocking, so connect returns at once and the waiting is done by wait, which also ends with
  // the exchange.
  Socket s(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  if (s.fd() < 0) return Error::New(causeOf(errno));
  if (::connect(s.fd(), a.ai_addr, a.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return Error::New(causeOf(errno));
    if (Error e = wait.ready(s.fd(), POLLOUT)) {
      // Tells dialTcp that the wait itself failed, not this address, so trying the next one is
      // pointless.
      waitEnded = true;
      return e;
    }
    // A socket becomes writable when the connection fails as well as when it succeeds; SO_ERROR
    // tells which.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return Error::New(causeOf(err));
  }
  // The request leaves in one write; nothing is gained by holding it back.
  const int one = 1;
  // The result is ignored because the connection works without this option.
  setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<Socket> dialTcp(const std::string& host, int port, ExchangeWait& wait, const NameLookups& lookups) {
  // Brackets keep an IPv6 address apart from the port: "::1" and 443 read "[::1]:443".
  const std::string what = "connexion à " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                           ":" + std::to_string(port) + " : ";
  Result<AddrList> addrs = resolve(host, port, wait, lookups.state());
  if (!addrs) return wrapf(what, addrs.error());
  // Stands only if the list holds no address; otherwise each failed attempt replaces it, and the
  // last one is reported.
  Error last = Error::New("aucune adresse");
  for (const addrinfo* a = addrs->get(); a; a = a->ai_next) {
    bool waitEnded = false;
    Result<Socket> s = connectTo(*a, wait, waitEnded);
    if (s) return s;
    last = s.error();
    if (waitEnded) break;
  }
  return wrapf(what, last);
}

}  // namespace korvid::platform
