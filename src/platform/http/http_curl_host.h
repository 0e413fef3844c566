// The Linux HTTP client on libcurl, built with -DKORVID_HTTP=curl to weigh it
// against the client of its own: libcurl does the HTTP/1.1 of one hop (framing,
// the proxy and its tunnel, the kept connection) on the same Mbed TLS and the
// same trust store, while the shared Do keeps the redirects, the header checks,
// the time limit and the proxy choice.
#pragma once

#include <memory>
#include <mutex>

#include "platform/http/http.h"
#include "platform/tls/tls_config_host.h"
#include "platform/tls/trust_store_host.h"

namespace korvid::platform {

class CurlHttpClient : public HopByHopClient {
 public:
  CurlHttpClient(const HttpClientOptions& opts, std::shared_ptr<TrustStore> trust);
  ~CurlHttpClient() override;

 private:
  struct Handles;
  Result<HttpResponse> exchange(const HttpHop& hop) override;
  Result<HttpResponse> exchangeOn(const HttpHop& hop, Handles& h);

  const std::shared_ptr<TrustStore> trust_;
  std::mutex busy_;                // held by the exchange that uses kept_
  std::unique_ptr<Handles> kept_;  // one easy handle, and its connection, for the client's life
};

Result<HttpClientPtr> NewCurlHttpClient(const HttpClientOptions& opts, SystemTrust system);

}  // namespace korvid::platform
