// Finds a report's site inventory in its body, so that storage keeps one copy
// per inventory version rather than one per report: the agent sends the same
// inventory again after every failed report.
#pragma once

#include <optional>
#include <string_view>

#include "base/json_read.h"
#include "storage.h"

namespace korvid::cp {

// The inventory's bytes in body and its version, when report (body parsed)
// has an "inventory" object with a non-empty "version".
std::optional<InventoryPart> inventoryPart(std::string_view body, const Json& report);

}  // namespace korvid::cp
