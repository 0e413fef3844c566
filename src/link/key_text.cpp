/*
 * Decodes a base64 JSON member into bytes; the target is replaced only once the whole text has
 * decoded.
 */
#include "link/key_text.h"

#include <optional>
#include <string>

namespace korvid::link {

Error readJson(const Json& j, JsonView<Base64, Bytes> v) {
  std::optional<std::string> text;
  if (Error e = korvid::readJson(j, text)) return e;
  if (!text) return {};
  Result<Bytes> bytes = base64Decode(*text);
  if (!bytes) return bytes.error();
  v.field = std::move(*bytes);
  return {};
}

}  // namespace korvid::link
