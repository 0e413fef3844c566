// What an older state file that korvid refuses to take over must leave: the
// file where it was and one warning that names it and says why.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "support/scratch_dir.h"

namespace korvid::state {

inline void expectLeftWithOneWarning(const MemorySink& sink, const std::string& older, const std::string& reason) {
  EXPECT_TRUE(korvid::testing::exists(older)) << "left where it is";
  auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].msg, "ancien fichier d'état laissé en place");
  ASSERT_EQ(records[0].attrs.size(), 2u);
  EXPECT_EQ(records[0].attrs[0].key, "ancien");
  EXPECT_EQ(records[0].attrs[0].value, older);
  EXPECT_EQ(records[0].attrs[1].key, "raison");
  EXPECT_EQ(records[0].attrs[1].value, reason);
}

}  // namespace korvid::state
