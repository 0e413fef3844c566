/*
 * Checks how a value becomes a status: by fixed warning and critical bounds, or by a store that
 * decides instead. levelsOf wraps the store in a function, and level calls that function or, when
 * it is empty, uses the bounds it was given.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "probes/levels.h"

namespace korvid::probes {
namespace {

using monitor::Status;

// NaN compares false with every bound, so it reaches neither level.
TEST(DefaultLevel, BoundsAreInclusiveAndNaNIsOk) {
  struct Case {
    double value;
    Status want;
  };
  const Case cases[] = {
      {0, Status::OK},         {89.999, Status::OK},   {90, Status::Warn},
      {97.999, Status::Warn},  {98, Status::Crit},     {250, Status::Crit},
      {-5, Status::OK},        {NAN, Status::OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(defaultLevel("cpu", c.value, 90, 98), c.want);
  }
}

// Stands in for the thresholds store: anything with Level(id, value, warn, crit).
struct FakeStore {
  std::string lastId;
  Status Level(const std::string& id, double, double, double) {
    lastId = id;
    // The bounds would give Crit for 99 against 95, so Unknown proves that the store answered.
    return Status::Unknown;
  }
};

TEST(LevelsOf, AskTheStoreOrFallBackToTheDefaults) {
  auto store = std::make_shared<FakeStore>();
  LevelFn fromStore = levelsOf(store);
  EXPECT_EQ(level(fromStore, "mem:commit", 99, 85, 95), Status::Unknown);
  EXPECT_EQ(store->lastId, "mem:commit");

  LevelFn none = levelsOf(std::shared_ptr<FakeStore>());
  EXPECT_FALSE(none);
  EXPECT_EQ(level(none, "mem:commit", 99, 85, 95), Status::Crit);
}

}  // namespace
}  // namespace korvid::probes
