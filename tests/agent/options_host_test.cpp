#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "agent/options.h"
#include "platform/files/path.h"
#include "platform/process/process.h"

namespace korvid::agent {
namespace {

// systemd names the unit's state folders in STATE_DIRECTORY, colon-separated;
// the agent keeps its identity, state and fleet key in the first.
TEST(DefaultIdentityPath, FirstFolderOfSystemdStateDirectory) {
  const std::optional<std::string> saved = platform::getEnv("STATE_DIRECTORY");
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"/var/lib/korvid", "/var/lib/korvid"},
      {"/var/lib/korvid:/var/lib/other", "/var/lib/korvid"},
      {":/var/lib/other", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("STATE_DIRECTORY", c.value, 1);
    else
      unsetenv("STATE_DIRECTORY");
    EXPECT_EQ(platform::serviceStateDir(), c.want) << (c.value ? c.value : "(unset)");
    if (c.want) EXPECT_EQ(defaultIdentityPath(), *c.want + "/identity");
  }
  if (saved)
    setenv("STATE_DIRECTORY", saved->c_str(), 1);
  else
    unsetenv("STATE_DIRECTORY");
}

}  // namespace
}  // namespace korvid::agent
