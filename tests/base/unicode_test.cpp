#include "base/unicode.h"

#include <gtest/gtest.h>

namespace korvid {
namespace {

TEST(Unicode, SimpleLowerCase) {
  const std::pair<int32_t, int32_t> cases[] = {
      {'A', 'a'},        {'z', 'z'},        {'0', '0'},        {0xC9, 0xE9},      // É
      {0xD7, 0xD7},      {0x100, 0x101},    {0x101, 0x101},    {0x130, 'i'},      // İ
      {0x178, 0xFF},     {0x3A3, 0x3C3},    {0x3C2, 0x3C2},    {0x410, 0x430},    // Ÿ Σ ς А
      {0x1E9E, 0xDF},    {0x212A, 'k'},     {0x2126, 0x3C9},   {0xFF21, 0xFF41},  // ẞ K Ω Ａ
      {0x10400, 0x10428}, {0x1E921, 0x1E943}, {0x10FFFF, 0x10FFFF},
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(simpleLower(cp), want) << std::hex << cp;
  EXPECT_EQ(lowerUnicode("École ÀÉ ΣΟΦΙΑ \xff"), "école àé σοφια \xEF\xBF\xBD");
}

TEST(Unicode, PrintableAsGoCountsIt) {
  const std::pair<int32_t, bool> cases[] = {
      {' ', true},      {'~', true},      {0x7F, false},    {0x1F, false},   {0x85, false},
      {0xA0, false},    {0xA1, true},     {0xAD, false},    {0x378, false},  {0x2000, false},
      {0x200B, false},  {0x2010, true},   {0x2028, false},  {0x3000, false}, {0x4E00, true},
      {0xD800, false},  {0xE000, false},  {0xFEFF, false},  {0xFFFD, true},  {0xFFFE, false},
      {0x1F600, true},  {0xE0041, false}, {0x10FFFF, false}, {0x0870, true},  {0x0890, false},
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(isPrint(cp), want) << std::hex << cp;
  EXPECT_FALSE(unicodeVersion().empty());
}

}  // namespace
}  // namespace korvid
