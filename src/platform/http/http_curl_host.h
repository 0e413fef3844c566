// The Linux HTTP client, on libcurl: libcurl does the HTTP/1.1 of one hop
// (framing, the proxy and its tunnel, the kept connection) on Mbed TLS and the
// client's trust store, the answers checked by the own rules as they come
// (http_wire_host.h), while the shared Do keeps the redirects, the header
// checks, the time limit and the proxy choice. One client per control plane,
// kept for the process's life: its trust store is indexed once, and it keeps
// one connection between exchanges.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/http/http.h"
#include "platform/tls/tls_config_host.h"
#include "platform/tls/trust_store_host.h"

namespace korvid::platform {

class CurlHttpClient : public HopByHopClient {
 public:
  CurlHttpClient(const HttpClientOptions& opts, std::shared_ptr<TrustStore> trust);
  ~CurlHttpClient() override;

  // How often the trust store indexed the authorities.
  int trustStoreLoads() const { return trust_->loads(); }
  // Every exchange connects to this address (its port the URL's), whatever
  // the URL names: tests reach local servers by the names their certificates give.
  void connectAllTo(std::string address) { connectTo_ = std::move(address); }

 private:
  struct Handles;
  Result<HttpResponse> exchange(const HttpHop& hop) override;
  Result<HttpResponse> exchangeOn(const HttpHop& hop, Handles& h);

  const std::shared_ptr<TrustStore> trust_;
  std::string connectTo_;
  std::mutex busy_;                // held by the exchange that uses kept_
  std::unique_ptr<Handles> kept_;  // one easy handle, and its connection, for the client's life
};

// system: where the client finds the system's authorities.
Result<std::shared_ptr<CurlHttpClient>> NewCurlHttpClient(const HttpClientOptions& opts, SystemTrust system);

}  // namespace korvid::platform
