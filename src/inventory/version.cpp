#include "base/digest.h"
#include "inventory/records.h"

namespace korvid::inventory {

std::string inventoryVersion(const std::vector<Site>& sites,
                             const std::vector<std::string>& addresses) {
  JsonWriter w;
  w.beginObject();
  w.key("S");
  korvid::writeJson(w, sites);
  w.key("A");
  if (addresses.empty()) {
    w.null();
  } else {
    korvid::writeJson(w, addresses);
  }
  w.endObject();
  // Only texts, booleans and integers go in, so the encoding cannot fail.
  const auto text = w.finish();
  const Bytes digest = sha256(text ? *text : std::string());
  return hexLower(digest.data(), 8);
}

}  // namespace korvid::inventory
