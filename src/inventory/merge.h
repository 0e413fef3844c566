// From the VirtualHost blocks of a scan to one site per server name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/records.h"
#include "inventory/vhost.h"

namespace korvid::inventory {

// The sites of the named blocks, in the order the scan closed them, sorted by
// name. Flags gather over the blocks; the redirect target of the last block that
// has one wins; document root, account, backend and certificate of the first.
std::vector<Site> mergeVhosts(const std::vector<vhost>& records);

// The path with symbolic links resolved, or the path unchanged when that fails.
std::string resolved(std::string_view path);

// The distinct non-empty texts other than exclude, sorted by bytes.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& texts,
                                       std::string_view exclude = {});

// The distinct integers, ascending.
std::vector<int64_t> uniqueInts(const std::vector<int64_t>& values);

}  // namespace korvid::inventory
