// The HTTP client the control-plane link uses: one exchange at a time, bound to
// a context, within an overall time limit, following redirects, going through
// the proxy that the environment names, and always verifying the server's
// certificate against the system store (plus an optional extra CA file).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace korvid::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // Bytes of the answer's body that the caller will look at; the client stops
  // reading there, so a huge answer costs no more than this.
  size_t bodyLimit = 0;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final response, after redirects
  std::string body;                 // at most the request's bodyLimit bytes
  bool truncated = false;           // the body went on past the limit
  // Reading the body failed after the status arrived (connection lost, time
  // limit, cancellation); body holds what came before.
  Error bodyError;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the answer. Any status is a response; failing
  // to get one (bad URL, no connection, TLS, time limit, cancellation) is an
  // error, wrapping the context's error when the context ended.
  virtual Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) = 0;
};
using HttpClientPtr = std::shared_ptr<HttpClient>;

struct HttpClientOptions {
  Duration timeout = std::chrono::seconds(30);  // connection, redirects and body included
  // PEM certificates trusted in addition to the system store (a development
  // control plane's own certificate); verification itself stays on.
  std::string extraCAFile;
};

// The platform's client: libcurl on Linux, WinHTTP on Windows.
Result<HttpClientPtr> NewHttpClient(const HttpClientOptions& opts = {});

}  // namespace korvid::platform
