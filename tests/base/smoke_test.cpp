/*
 * Checks that 90 seconds print as minutes and seconds, 1m30s.
 */
#include <gtest/gtest.h>

#include "base/duration.h"

TEST(Smoke, DurationText) { EXPECT_EQ(korvid::formatDuration(std::chrono::seconds(90)), "1m30s"); }
