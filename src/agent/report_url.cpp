#include "agent/report_url.h"

#include "platform/shown_url.h"
#include "platform/url.h"

namespace korvid::agent {

namespace {

// 127.0.0.0/8 written as four decimal bytes.
bool loopbackIPv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    size_t dot = host.find('.');
    std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    if (first < 0) first = v;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

}  // namespace

Error checkReportURL(std::string_view url) {
  Result<platform::HttpURL> u = platform::parseHttpURL(url);
  if (!u || u->scheme != "http") return {};
  if (u->host == "localhost" || u->host == "::1" || loopbackIPv4(u->host)) return {};
  return Error::New("-url " + platform::redactedURL(url) +
                    " : http en clair refusé hors de cette machine (la clé de parc et les rapports "
                    "passeraient en clair) ; utiliser https://");
}

}  // namespace korvid::agent
