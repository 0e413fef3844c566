// The scan of an Apache configuration tree: from apache2.conf through every
// Include, collecting VirtualHost blocks, into a versioned site inventory.
// Nothing is modified; problems inside the tree become texts of the inventory.
// A scan runs on the agent loop's thread, so whatever the tree holds — links
// that lead back into it, FIFOs, huge files — it ends soon, and at once when
// the loop is asked to stop.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/instant.h"
#include "inventory/config_tree.h"
#include "inventory/records.h"
#include "inventory/vhost.h"
#include "platform/files/file_read.h"
#include "platform/net/net.h"

namespace korvid::inventory {

// Where the agent looks for the tree.
inline constexpr std::string_view kApacheRoot = "/etc/apache2";

// What one scan may take: beyond these, problems are dropped and files left
// unread without notice, so loops and huge trees end.
inline constexpr size_t kMaxProblems = 20;
inline constexpr int kMaxFiles = 5000;
inline constexpr int kMaxIncludeDepth = 16;  // levels below the main file
inline constexpr int kMaxFolderDepth = 16;   // folders inside the folder an Include names
// The whole scan; a tree that takes longer gives no inventory at all rather
// than a partial one that would look like sites had gone.
inline constexpr Duration kScanBudget = std::chrono::seconds(3);

struct apacheScan {
  std::string root;                     // relative include patterns start here
  std::set<platform::FileKey> visited;  // files read, by identity
  std::set<platform::FileKey> folders;  // folders expanded, by identity
  int files = 0;                        // files taken up, failed openings included
  std::vector<std::string> errors;      // at most kMaxProblems
  std::function<void(vhost&&)> closed;  // takes each closed block, in closing order

  ConfigTree* tree = &machineTree();
  ContextPtr ctx;                      // none: never cancelled
  SteadyTime deadline = SteadyTime::max();
  Duration budget{};                   // what the deadline allowed, for the message
  Error halt;                          // why the scan stopped early, once it did

  // Whether the scan must stop now (asked to, or out of time); remembers why.
  bool halted();
};

// The inventory of the tree under root, scanned at the given instant. An error
// when root's apache2.conf cannot be examined (wrapping platform::ErrNotExist()
// when the file or the tree does not exist), when ctx ends first (its error),
// or when the scan outlasts its budget.
Result<Inventory> ScanApache(
    const ContextPtr& ctx, const std::string& root, const Instant& at,
    const std::function<std::vector<std::string>()>& addresses = platform::publicAddresses,
    ConfigTree& tree = machineTree(), Duration budget = kScanBudget);

// Where a scan of a root starts: the root made absolute (against the working
// folder of the moment) and cleaned, and its main file.
struct ApacheRoot {
  std::string base;
  std::string main;
};
ApacheRoot apacheRoot(const std::string& root);
// The same scan from a start worked out beforehand, for a caller that scans one
// root again and again.
Result<Inventory> ScanApache(
    const ContextPtr& ctx, const ApacheRoot& root, const Instant& at,
    const std::function<std::vector<std::string>()>& addresses = platform::publicAddresses,
    ConfigTree& tree = machineTree(), Duration budget = kScanBudget);

// Reads one configuration file at an include depth (0 for the main file).
void file(apacheScan& scan, const std::string& path, int depth);
// Reads every file that one Include argument names.
void include(apacheScan& scan, std::string_view pattern, int depth);
// Records one problem unless kMaxProblems are recorded already.
void errorf(apacheScan& scan, std::string text);

}  // namespace korvid::inventory
