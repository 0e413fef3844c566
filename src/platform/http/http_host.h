// The Linux HTTP client: HTTP/1.1 of its own over Mbed TLS, open to its tests
// (the system's authorities can be given instead of the system's defaults,
// and the client tells how often it indexed them).
#pragma once

#include <memory>
#include <mutex>

#include "platform/http/http.h"
#include "platform/http/http_connection_host.h"
#include "platform/http/proxy.h"
#include "platform/net/tcp_dial_host.h"
#include "platform/tls/tls_config_host.h"
#include "platform/tls/trust_store_host.h"

namespace korvid::platform {

// One client per control plane, kept for the process's life: its trust store
// is indexed once, and it keeps one connection between exchanges.
class MbedTlsHttpClient : public HopByHopClient {
 public:
  MbedTlsHttpClient(HttpClientOptions opts, std::shared_ptr<TrustStore> trust, std::shared_ptr<TlsConfig> tls);

  int trustStoreLoads() const { return trust_->loads(); }

 private:
  using ConnectionPtr = std::unique_ptr<HttpConnection>;
  struct Hop;

  Result<HttpResponse> exchange(const HttpHop& hop) override;
  // kept: the connection to use first and to leave for the next exchange.
  Result<HttpResponse> exchangeOn(const HttpHop& hop, ConnectionPtr& kept);
  // One request sent and the head of its answer read: on kept when it leads
  // there and is still open, else on a new connection.
  Error send(Hop& hop, ConnectionPtr& kept, ExchangeWait& wait);
  Result<ConnectionPtr> connect(const Hop& hop, ExchangeWait& wait);

  const std::shared_ptr<TrustStore> trust_;
  const std::shared_ptr<TlsConfig> tls_;
  const NameLookups lookups_;
  std::mutex busy_;  // held by the exchange that uses kept_
  ConnectionPtr kept_;
};

// system: where the client finds the system's authorities.
Result<std::shared_ptr<MbedTlsHttpClient>> NewMbedTlsHttpClient(const HttpClientOptions& opts, SystemTrust system);

}  // namespace korvid::platform
