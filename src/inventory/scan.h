// The scan of an Apache configuration tree: from apache2.conf through every
// Include, collecting VirtualHost blocks, into a versioned site inventory.
// Nothing is modified; problems inside the tree become texts of the inventory.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "inventory/records.h"
#include "inventory/vhost.h"
#include "platform/net.h"

namespace korvid::inventory {

// Where the agent looks for the tree.
inline constexpr std::string_view kApacheRoot = "/etc/apache2";

// What one scan may take: beyond these, problems are dropped and files left
// unread without notice, so loops and huge trees end.
inline constexpr size_t kMaxProblems = 20;
inline constexpr int kMaxFiles = 5000;
inline constexpr int kMaxIncludeDepth = 16;  // levels below the main file

struct apacheScan {
  std::string root;                 // relative include patterns start here
  std::set<std::string> visited;    // files read, by path as reached
  int files = 0;                    // files taken up, failed openings included
  std::vector<std::string> errors;  // at most kMaxProblems
  std::vector<vhost> vhosts;        // closed blocks, in closing order
};

// The inventory of the tree under root, scanned at the given instant. An error
// only when root's apache2.conf cannot be examined; it wraps
// platform::ErrNotExist() when the file (or the tree) does not exist.
Result<Inventory> ScanApache(
    const std::string& root, const Instant& at,
    const std::function<std::vector<std::string>()>& addresses = platform::publicAddresses);

// Reads one configuration file at an include depth (0 for the main file).
void file(apacheScan& scan, const std::string& path, int depth);
// Reads every file that one Include argument names.
void include(apacheScan& scan, std::string_view pattern, int depth);
// Records one problem unless kMaxProblems are recorded already.
void errorf(apacheScan& scan, std::string text);

}  // namespace korvid::inventory
