/*
 * Wraps errors in prefixes and checks that the innermost error and its code can still be found
 * from the outside.
 */
#include <gtest/gtest.h>

#include "base/error.h"

namespace korvid {
namespace {

TEST(ErrorCode, ReadThroughEveryPrefix) {
  Error coded = Error::WithCode("Invalid namespace", static_cast<int32_t>(0x8004100E));
  Error wrapped = wrapf("ConnectServer root\\nowhere : ", wrapf("outer : ", coded));
  EXPECT_EQ(wrapped.text(), "ConnectServer root\\nowhere : outer : Invalid namespace");
  EXPECT_EQ(wrapped.code(), static_cast<int32_t>(0x8004100E));
  EXPECT_TRUE(is(wrapped, coded));

  // Having no code reads as nullopt, not as 0, also for the empty Error.
  EXPECT_EQ(Error::New("plain").code(), std::nullopt);
  EXPECT_EQ(wrapf("x : ", Error::New("plain")).code(), std::nullopt);
  EXPECT_EQ(Error().code(), std::nullopt);
}

}  // namespace
}  // namespace korvid
