#include <gtest/gtest.h>

#include <cstdint>

#include "platform/com/wmi.h"

namespace korvid::platform {
namespace {

// The low bytes of a VARIANT's value hold the narrower types, the rest of the
// eight bytes is whatever was there before: the table must look at the type's
// own width only.
constexpr uint64_t kJunkAbove = 0xA5A5A5A500000000ull;

TEST(VariantInt, TypeTable) {
  struct Case {
    const char* name;
    uint16_t type;
    uint64_t bits;
    int64_t want;
    std::string text = "";
  };
  const Case cases[] = {
      {"VT_I2 negative", vt::I2, kJunkAbove | 0xFFFE, -2},
      {"VT_I4", vt::I4, kJunkAbove | 1, 1},
      {"VT_I4 negative", vt::I4, kJunkAbove | 0xFFFFFFFF, -1},
      {"VT_INT", vt::Int, kJunkAbove | 0x80000000, INT32_MIN},
      {"VT_I8", vt::I8, 0x8000000000000000ull, INT64_MIN},
      {"VT_UI2", vt::UI2, kJunkAbove | 0xFFFF, 65535},
      {"VT_UI4", vt::UI4, kJunkAbove | 0xFFFFFFFF, 4294967295},
      {"VT_UI8 keeps its bit pattern", vt::UI8, UINT64_MAX, -1},
      {"VT_UI8", vt::UI8, 1ull << 40, int64_t{1} << 40},
      {"VT_EMPTY", vt::Empty, 5, -1},
      {"VT_NULL", vt::Null, 5, -1},
      {"VT_I1", vt::I1, 5, -1},
      {"VT_UI1", vt::UI1, 5, -1},
      {"VT_UINT", vt::UInt, 5, -1},
      {"VT_BOOL", vt::Bool, 0xFFFF, -1},
      {"VT_R4", vt::R4, 0x3F800000, -1},
      {"VT_R8", vt::R8, 0x3FF0000000000000ull, -1},
      {"VT_BSTR", vt::BSTR, 0, -1, "1"},
      {"VT_I4 by reference", static_cast<uint16_t>(vt::I4 | vt::ByRef), 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(variantInt(Variant{c.type, c.bits, c.text}), c.want);
  }
}

TEST(VariantText, TextValuesOnly) {
  EXPECT_EQ(variantText({vt::BSTR, 0, "QEMU HARDDISK"}), "QEMU HARDDISK");
  EXPECT_EQ(variantText({vt::BSTR, 0, ""}), "");
  EXPECT_EQ(variantText({vt::Null, 0, ""}), std::nullopt);
  EXPECT_EQ(variantText({vt::I4, 7, "7"}), std::nullopt);
}

}  // namespace
}  // namespace korvid::platform
