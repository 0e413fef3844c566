/*
 * Checks how the reboot probe turns a table of restart markers into one check. Each test gives the
 * probe a marker table from restartMarkers and a fake presence function; the markers found supply
 * the reasons joined in the message. The flag given to restartMarkers chooses between registry
 * keys and a flag file.
 */
#include "probes/reboot.h"

#include <gtest/gtest.h>

#include <set>

#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;

// The fake compares whole strings, so these must match the marker table character for character.
const char* kCBS = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending)";
const char* kWU = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired)";

TEST(RebootProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newRebootProbe(monitor::ProbeDeps{}), "reboot", "update", 300s));
}

TEST(RebootProbe, ReasonsInTableOrder) {
  struct Case {
    std::set<std::string> present;
    Status status;
    const char* msg;
  };
  // A std::set keeps no insertion order, so the order of reasons in the last row can only come
  // from the marker table.
  const Case cases[] = {
      {{}, Status::OK, "aucun redémarrage en attente"},
      {{kWU}, Status::Warn, "redémarrage en attente (Windows Update)"},
      {{kCBS}, Status::Warn, "redémarrage en attente (maintenance composants (CBS))"},
      {{kWU, kCBS}, Status::Warn, "redémarrage en attente (maintenance composants (CBS), Windows Update)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    RebootReading reading;
    reading.markers = restartMarkers(true);
    std::vector<std::string> asked;
    reading.present = [&](const std::string& key) {
      asked.push_back(key);
      return c.present.count(key) > 0;
    };
    auto checks = newRebootProbe(monitor::ProbeDeps{}, reading)->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "reboot");
    EXPECT_EQ(checks[0].Type, "update");
    EXPECT_EQ(checks[0].status, c.status);
    EXPECT_EQ(checks[0].Msg, c.msg);
    EXPECT_EQ(checks[0].Value, 0);
    // Both keys are asked for in each case, even when the first is present: stopping early would
    // lose the second reason.
    EXPECT_EQ(asked, (std::vector<std::string>{kCBS, kWU}));
  }
}

TEST(RebootProbe, DebianFlagFileStandsInWithoutARegistry) {
  // The flag file's label holds its own path in parentheses, hence the doubled closing parenthesis
  // in the message below.
  auto markers = restartMarkers(false);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].where, "/run/reboot-required");
  RebootReading reading;
  reading.markers = markers;
  reading.present = [](const std::string& path) { return path == "/run/reboot-required"; };
  auto checks = newRebootProbe(monitor::ProbeDeps{}, reading)->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, Status::Warn);
  EXPECT_EQ(checks[0].Msg, "redémarrage en attente (paquets mis à jour (/run/reboot-required))");
}

}  // namespace
}  // namespace korvid::probes
