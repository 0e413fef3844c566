// The storage tests run on both engines: an SQLite file in a scratch folder,
// and a schema of its own in the test command's throw-away PostgreSQL cluster
// (whose connection string the cluster script leaves in its folder).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "storage.h"
#include "support/scratch_dir.h"

namespace korvid::testing {

enum class Engine { Sqlite, Postgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

// One empty database for a test; open() may be called again for a second
// node or a restart on the same data.
class TestDatabase {
 public:
  explicit TestDatabase(Engine engine);

  Result<std::unique_ptr<cp::Storage>> open() const;
  // The SQLite file or the PostgreSQL connection string.
  const std::string& target() const { return target_; }
  // Runs one statement on a connection of its own, beside the storage.
  Error exec(const std::string& sql) const;

 private:
  Engine engine_;
  ScratchDir dir_;
  std::string target_;
};

// The connection string of the test cluster; empty when none was started.
std::string testClusterConninfo();

}  // namespace korvid::testing

// Runs a parameterised suite on both engines.
#define KORVID_ON_BOTH_ENGINES(suite)                                                                            \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                                                      \
                           ::testing::Values(::korvid::testing::Engine::Sqlite,                            \
                                             ::korvid::testing::Engine::Postgres),                          \
                           ::korvid::testing::engineName)
