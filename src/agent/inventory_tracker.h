// Whether a report carries the site inventory: when it changed since it was
// last sent, or when it was last sent an hour ago or more. The tree is scanned
// only when a report is due.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/log.h"
#include "inventory/records.h"

namespace korvid::agent {

// Development and test aid: scan this folder instead of the product's
// /etc/apache2 when the variable is set.
inline constexpr const char* kApacheRootVariable = "KORVID_APACHE_ROOT";

class inventoryTracker {
 public:
  using Scanner = std::function<Result<inventory::Inventory>(const std::string&, const Instant&)>;
  inventoryTracker(Logger log, std::string root, Scanner scan = nullptr);

  // The inventory to attach to a report made at now, or none.
  std::optional<inventory::Inventory> pending(const Instant& now);
  // The attached inventory went through.
  void sent(const inventory::Inventory& inv, const Instant& now);

 private:
  std::string root_;
  Duration period_ = std::chrono::hours(1);
  Logger log_;
  Scanner scan_;
  std::optional<inventory::Inventory> current_;
  std::string sentVersion_;
  Instant sentAt_;
  std::string lastErr_;
};

inventoryTracker newInventoryTracker(Logger log);

}  // namespace korvid::agent
