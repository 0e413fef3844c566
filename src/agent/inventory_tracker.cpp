#include "agent/inventory_tracker.h"

#include "inventory/scan.h"
#include "platform/files/files.h"
#include "platform/process/process.h"

namespace korvid::agent {

inventoryTracker::inventoryTracker(Logger log, std::string root, Scanner scan, Clock clock)
    : root_(std::move(root)), log_(std::move(log)), scan_(std::move(scan)), clock_(std::move(clock)) {
  // The root's absolute, cleaned form is worked out once: neither the root nor
  // the agent's working folder changes while it runs, and most machines have no
  // tree there, so that work would be most of each scan.
  if (!scan_)
    scan_ = [start = inventory::apacheRoot(root_)](const ContextPtr& ctx, const std::string&,
                                                    const Instant& at) {
      return inventory::ScanApache(ctx, start, at);
    };
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

inventoryTracker newInventoryTracker(Logger log) {
  std::string root = platform::getEnv(kApacheRootVariable).value_or("");
  return inventoryTracker(std::move(log), root.empty() ? "/etc/apache2" : root);
}

std::optional<inventory::Inventory> inventoryTracker::pending(const ContextPtr& ctx, const Instant& now) {
  Result<inventory::Inventory> scanned = scan_(ctx, root_, now);
  if (scanned) {
    current_ = std::move(*scanned);
    lastErr_.clear();
  } else if (ctx && ctx->done()) {
    return std::nullopt;  // the agent is stopping: no report goes out anyway
  } else if (is(scanned.error(), platform::ErrNotExist())) {
    current_.reset();  // no web server here: the usual case on Windows
  } else if (scanned.error().text() != lastErr_) {
    log_.error("inventaire des sites illisible", {{"err", scanned.error()}});
    lastErr_ = scanned.error().text();
  }
  if (!current_) return std::nullopt;
  if (current_->Version == sentVersion_ && sentAtMonotonic_ &&
      clock_() - *sentAtMonotonic_ < period_)
    return std::nullopt;
  return current_;
}

void inventoryTracker::sent(const inventory::Inventory& inv, const Instant& now) {
  sentVersion_ = inv.Version;
  sentAt_ = now;
  sentAtMonotonic_ = clock_();
}

}  // namespace korvid::agent
