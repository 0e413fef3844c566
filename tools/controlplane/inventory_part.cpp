#include "inventory_part.h"

#include "base/json.h"

namespace korvid::cp {

std::optional<InventoryPart> inventoryPart(std::string_view body, const Json& report) {
  if (!report.is_object()) return std::nullopt;
  auto inv = report.find("inventory");
  if (inv == report.end() || !inv->is_object()) return std::nullopt;
  auto version = inv->find("version");
  if (version == inv->end() || !version->is_string() || version->get_ref<const std::string&>().empty())
    return std::nullopt;
  auto raw = rawMembers(body);
  if (!raw) return std::nullopt;
  auto text = raw->find("inventory");
  if (text == raw->end()) return std::nullopt;
  // Any place that holds these very bytes will do: the same bytes go back there.
  const size_t at = body.find(text->second);
  if (at == std::string_view::npos) return std::nullopt;
  return InventoryPart{version->get<std::string>(), at, text->second.size()};
}

}  // namespace korvid::cp
