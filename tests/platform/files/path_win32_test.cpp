#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/files/path.h"
#include "platform/process/process.h"

namespace korvid::platform {
namespace {

// The console that installs and the service that runs may see different
// environments: the folder must come from the system, not from %ProgramData%.
TEST(ProgramDataDir, IgnoresTheEnvironment) {
  const std::string before = programDataDir();
  EXPECT_FALSE(before.empty());
  const std::optional<std::string> saved = getEnv("ProgramData");
  for (const char* value : {"C:\\Elsewhere", ""}) {
    _putenv_s("ProgramData", value);
    EXPECT_EQ(programDataDir(), before) << "with ProgramData=" << value;
  }
  _putenv_s("ProgramData", saved.value_or("").c_str());
  EXPECT_FALSE(serviceStateDir());
}

}  // namespace
}  // namespace korvid::platform
