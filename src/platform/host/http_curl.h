// The libcurl client, open to its tests: the system's authorities can be given
// instead of libcurl's defaults, and the client tells how often it loaded them.
#pragma once

#include <memory>
#include <mutex>

#include "platform/host/curl_session.h"
#include "platform/host/trust_store.h"
#include "platform/http.h"
#include "platform/proxy.h"

namespace korvid::platform {

// One client per control plane, kept for the process's life: its trust store
// is loaded once, and its session keeps the connection between exchanges.
class CurlClient : public HttpClient {
 public:
  CurlClient(HttpClientOptions opts, SystemTrust system, std::vector<X509Ptr> extra,
             std::shared_ptr<CurlSession> session);

  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) override;

  int trustStoreLoads() const { return trust_.loads(); }

 private:
  Result<HttpResponse> exchange(const ContextPtr& ctx, const HttpRequest& req, CurlSession& session);

  HttpClientOptions opts_;
  TrustStore trust_;
  ProxyEnv proxies_;
  std::mutex busy_;  // held by the exchange that uses session_
  std::shared_ptr<CurlSession> session_;
};

// system: where the client finds the system's authorities.
Result<std::shared_ptr<CurlClient>> NewCurlClient(const HttpClientOptions& opts, SystemTrust system);

}  // namespace korvid::platform
