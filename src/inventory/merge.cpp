/*
 * Folds virtual host blocks into one site per server name: add() gathers each block into an entry
 * of a sorted map, and take() turns the entries' sets into sorted lists and empties the map. The
 * order of the add() calls matters, because some fields keep the first value seen and the redirect
 * target keeps the last.
 */
#include "inventory/merge.h"

#include <algorithm>
#include <filesystem>

#include "inventory/fs_path.h"

namespace korvid::inventory {

std::string resolved(std::string_view path, std::string_view base) {
  std::filesystem::path p = fsPath(path);
  if (p.is_relative() && !base.empty()) p = fsPath(base) / p;
  if (p.is_relative()) return std::string(path);  // no guess at whose folder it means
  std::error_code ec;
  // canonical() fails on a path that does not exist, so a missing folder comes back exactly as
  // given, without base in front.
  const std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (ec) return std::string(path);
  return utf8Path(real);
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& texts,
                                       std::string_view exclude) {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (!t.empty() && t != exclude) out.push_back(t);
  // unique() drops only equal neighbours, hence the sort: {"b", "a", "", "b"} with exclude "a"
  // gives {"b"}.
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

void SiteMerger::add(const vhost& v) {
  if (v.name.empty()) return;
  Entry& e = byName_[v.name];
  Site& s = e.site;
  s.Name = v.name;
  e.aliases.insert(v.aliases.begin(), v.aliases.end());
  e.ports.insert(v.ports.begin(), v.ports.end());
  e.files.insert(v.file);
  s.HTTPS = s.HTTPS || v.ssl;
  // A TLS block that redirects to itself is not the plain-http redirect we report.
  s.HTTPSRedirect = s.HTTPSRedirect || (v.httpsRedirect && !v.ssl);
  if (!v.redirectTo.empty()) s.RedirectTo = v.redirectTo;
  if (s.DocumentRoot.empty() && !v.docRoot.empty()) s.DocumentRoot = resolver_.resolve(v.docRoot);
  // User and group come from the same block, so the pair is never mixed from two; a group without
  // a user is ignored.
  if (s.User.empty() && !v.user.empty()) {
    s.User = v.user;
    s.Group = v.group;
  }
  if (s.PHP.empty()) s.PHP = v.php;
  if (s.Cert.empty()) s.Cert = v.cert;
}

std::vector<Site> SiteMerger::take() {
  std::vector<Site> sites;
  sites.reserve(byName_.size());
  for (auto& [name, e] : byName_) {
    Site& s = e.site;
    // add() inserts aliases and files unfiltered, so empty texts and the site's own name are taken
    // out here, once per site.
    e.aliases.erase(std::string());
    e.aliases.erase(s.Name);
    e.files.erase(std::string());
    s.Aliases.assign(e.aliases.begin(), e.aliases.end());
    s.Files.assign(e.files.begin(), e.files.end());
    s.Ports.assign(e.ports.begin(), e.ports.end());
    sites.push_back(std::move(s));
  }
  byName_.clear();
  return sites;
}

std::vector<Site> mergeVhosts(const std::vector<vhost>& records) {
  SiteMerger merger;
  for (const vhost& v : records) merger.add(v);
  return merger.take();
}

}  // namespace korvid::inventory
