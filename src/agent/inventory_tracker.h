// Whether a report carries the site inventory: when it changed since it was
// last sent, or when it was last sent an hour ago or more (on the monotonic
// clock, so a wall clock set back does not hold the resend). The tree is
// scanned only when a report is due.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "inventory/records.h"

namespace korvid::agent {

// Development and test aid: scan this folder instead of the product's
// /etc/apache2 when the variable is set.
inline constexpr const char* kApacheRootVariable = "KORVID_APACHE_ROOT";

class inventoryTracker {
 public:
  using Scanner = std::function<Result<inventory::Inventory>(const ContextPtr&, const std::string&,
                                                             const Instant&)>;
  using Clock = std::function<SteadyTime()>;
  inventoryTracker(Logger log, std::string root, Scanner scan = nullptr, Clock clock = nullptr);

  // The inventory to attach to a report made at now, or none. The scan ends
  // with ctx.
  std::optional<inventory::Inventory> pending(const ContextPtr& ctx, const Instant& now);
  // The attached inventory went through.
  void sent(const inventory::Inventory& inv, const Instant& now);

 private:
  std::string root_;
  Duration period_ = std::chrono::hours(1);
  Logger log_;
  Scanner scan_;
  Clock clock_;
  std::optional<inventory::Inventory> current_;
  std::string sentVersion_;
  Instant sentAt_;
  std::optional<SteadyTime> sentAtMonotonic_;
  std::string lastErr_;
};

inventoryTracker newInventoryTracker(Logger log);

}  // namespace korvid::agent
