#include "agent/report_url.h"

#include "platform/http/proxy.h"
#include "platform/http/shown_url.h"
#include "platform/http/url.h"

namespace korvid::agent {

Error checkReportURL(std::string_view url) {
  // The exchanges read the URL this way: what they could not read, the agent
  // would fail on at every report, for ever.
  Result<platform::HttpURL> u = platform::parseHttpURL(url);
  if (!u) return u.error();
  if (u->scheme != "http") return {};
  if (platform::isLoopbackHost(u->host)) return {};
  return Error::New("-url " + platform::redactedURL(url) +
                    " : http en clair refusé hors de cette machine (la clé de parc et les rapports "
                    "passeraient en clair) ; utiliser https://");
}

}  // namespace korvid::agent
