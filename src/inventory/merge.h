// From the VirtualHost blocks of a scan to one site per server name.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/path_resolver.h"
#include "inventory/records.h"
#include "inventory/vhost.h"

namespace korvid::inventory {

// Sites gathered block by block, as the scan closes them, so that what is kept
// is one record per name, not every block read. Flags gather over the blocks;
// the redirect target of the last block that has one wins; document root,
// account, backend and certificate of the first.
class SiteMerger {
 public:
  // A relative document root is taken under base (the configuration root,
  // where the web server itself starts it), never under the agent's own
  // working folder.
  explicit SiteMerger(std::string base = {}) : resolver_(std::move(base)) {}
  void add(const vhost& v);
  // The sites, sorted by name; the merger is left empty.
  std::vector<Site> take();

 private:
  struct Entry {
    Site site;
    std::set<std::string> aliases, files;
    std::set<int64_t> ports;
  };
  PathResolver resolver_;
  std::map<std::string, Entry> byName_;  // byte order of names, as the result wants
};

// The sites of the named blocks, in the order the scan closed them, sorted by name.
std::vector<Site> mergeVhosts(const std::vector<vhost>& records);

// The path with symbolic links resolved, or the path unchanged when that fails.
// A relative path is resolved under base when one is given.
std::string resolved(std::string_view path, std::string_view base = {});

// The distinct non-empty texts other than exclude, sorted by bytes.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& texts,
                                       std::string_view exclude = {});

// The distinct integers, ascending.
std::vector<int64_t> uniqueInts(const std::vector<int64_t>& values);

}  // namespace korvid::inventory
