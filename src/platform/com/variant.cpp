/*
 * Reads a copied automation value as a number or as text by its type code alone, never converting
 * between them.
 */
#include "platform/com/wmi.h"

namespace korvid::platform {

int64_t variantInt(const Variant& v) {
  switch (v.type) {
    // The cast restores the sign: bits 0xFFFF give -1, the same answer as an unlisted type.
    case vt::I2: return static_cast<int16_t>(v.bits);
    case vt::I4:
    case vt::Int: return static_cast<int32_t>(v.bits);
    case vt::I8:
    case vt::UI8: return static_cast<int64_t>(v.bits);
    case vt::UI2: return static_cast<uint16_t>(v.bits);
    case vt::UI4: return static_cast<uint32_t>(v.bits);
    default: return -1;
  }
}

std::optional<std::string> variantText(const Variant& v) {
  if (v.type != vt::BSTR) return std::nullopt;
  return v.text;
}

}  // namespace korvid::platform
