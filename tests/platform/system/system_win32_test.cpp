/*
 * Checks that windowsErrorText gives the system's message without its line end, that lastError
 * carries the same text, and that a code without a message is shown by its number.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/winapi/last_error_win32.h"

namespace korvid::platform {
namespace {

TEST(WindowsErrorText, SystemTextTrimmed) {
  std::string text = windowsErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::string(trimSpace(text)), text);  // no trailing CR LF
  EXPECT_EQ(lastError(ERROR_ACCESS_DENIED).text(), text);
  EXPECT_NE(windowsErrorText(ERROR_FILE_NOT_FOUND), text);
}

TEST(WindowsErrorText, CodeWithoutText) {
  EXPECT_EQ(windowsErrorText(0x2FFFFFFF), "erreur Windows 805306367");
}

}  // namespace
}  // namespace korvid::platform
