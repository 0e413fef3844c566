#include "inventory/merge.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "inventory/fs_path.h"

namespace korvid::inventory {

std::string resolved(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(fsPath(path), ec);
  if (ec) return std::string(path);
  return utf8Path(real);
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& texts,
                                       std::string_view exclude) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (!t.empty() && t != exclude) out.push_back(t);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<int64_t> uniqueInts(const std::vector<int64_t>& values) {
  std::vector<int64_t> out = values;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Site> mergeVhosts(const std::vector<vhost>& records) {
  std::map<std::string, Site> byName;  // byte order of names, as the result wants
  for (const vhost& v : records) {
    if (v.name.empty()) continue;
    Site& s = byName[v.name];
    s.Name = v.name;
    s.Aliases.insert(s.Aliases.end(), v.aliases.begin(), v.aliases.end());
    s.Ports.insert(s.Ports.end(), v.ports.begin(), v.ports.end());
    s.Files.push_back(v.file);
    s.HTTPS = s.HTTPS || v.ssl;
    // A TLS block that redirects to itself is not the plain-http redirect we report.
    s.HTTPSRedirect = s.HTTPSRedirect || (v.httpsRedirect && !v.ssl);
    if (!v.redirectTo.empty()) s.RedirectTo = v.redirectTo;
    if (s.DocumentRoot.empty() && !v.docRoot.empty()) s.DocumentRoot = resolved(v.docRoot);
    if (s.User.empty() && !v.user.empty()) {
      s.User = v.user;
      s.Group = v.group;
    }
    if (s.PHP.empty()) s.PHP = v.php;
    if (s.Cert.empty()) s.Cert = v.cert;
  }
  std::vector<Site> sites;
  sites.reserve(byName.size());
  for (auto& [name, s] : byName) {
    s.Aliases = uniqueStrings(s.Aliases, s.Name);
    s.Files = uniqueStrings(s.Files);
    s.Ports = uniqueInts(s.Ports);
    sites.push_back(std::move(s));
  }
  return sites;
}

}  // namespace korvid::inventory
