#include "agent/report_url.h"

#include "platform/http/proxy.h"
#include "platform/http/shown_url.h"
#include "platform/http/url.h"

namespace korvid::agent {

Error checkReportURL(std::string_view url) {
  Result<platform::HttpURL> u = platform::parseHttpURL(url);
  if (!u || u->scheme != "http") return {};
  if (platform::isLoopbackHost(u->host)) return {};
  return Error::New("-url " + platform::redactedURL(url) +
                    " : http en clair refusé hors de cette machine (la clé de parc et les rapports "
                    "passeraient en clair) ; utiliser https://");
}

}  // namespace korvid::agent
