// The site inventory a machine sent with its latest report: its sites with
// their names, ports, https and redirects, its addresses and the problems the
// scan met. Read defensively: it is the machine's text, whatever its shape.
#pragma once

#include <string>
#include <string_view>

namespace korvid::cp {

// The section's HTML for the inventory's JSON text.
std::string inventoryView(std::string_view inventoryJson);

}  // namespace korvid::cp
