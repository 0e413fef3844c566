/*
 * Calls showStatus on a state file in a scratch folder and compares the printed text and the exit
 * code. The service manager, the service state and the clock are replaced by functions that read
 * the fixture, so a test sets fields, writes the state file through enrol() and report(), and then
 * calls show(). The code is 0 when the last report went through and the service is running, or
 * when there is no service manager to ask. Two tests also compare the file's bytes before and
 * after, since showing the status must not write.
 */
#include "agent/status/agent_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "agent/last_report.h"
#include "agent/loop.h"
#include "link/agentconfig.h"
#include "link/identity.h"
#include "platform/files/path.h"
#include "platform/service/service_dispatch.h"
#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;

// This is 2025-03-07 22:15:00 UTC, the time seen in the expected lines. The substituted clock
// stands 42 s later, which gives "il y a 42s".
const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);

// Local time is UTC here: the lines are the same on every machine.
struct UtcZone {
  UtcZone() { setLocalOffsetSource(nullptr); }
};

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    // Only the path is set here; the agent folder itself is not created, and BeforeInstall relies
    // on that.
    o.identity = dir.path("agent/identity");
    // The functions capture the fixture and read its fields when called, so a test may change
    // manager, serviceState or serviceFailure between two calls of show().
    src.managerAvailable = [this] { return manager; };
    src.serviceState = [this]() -> Result<std::optional<uint32_t>> {
      // A failure goes before any state. Without one, an empty serviceState is a valid answer and
      // means that the service is not installed.
      if (serviceFailure) return serviceFailure;
      return serviceState;
    };
    src.now = [] { return kT0 + std::chrono::seconds(42); };
  }

  state::StatePtr store() {
    Result<state::StatePtr> s = state::OpenState(statePath(o.identity));
    EXPECT_TRUE(s.ok());
    return *s;
  }
  void enrol() {
    Result<link::IdentityKey> key = link::NewIdentityKey();
    ASSERT_TRUE(key.ok());
    // An Error tests true when it holds a failure, so ASSERT_FALSE asks for success.
    ASSERT_FALSE(link::SaveIdentityState(store(), link::Identity{"m-42", key->PrivateKey}));
  }
  void report(const Error& failure, monitor::Status status = monitor::Status::Warn) {
    // Each call makes a new keeper on a newly opened store, so whatever it knows of earlier
    // reports comes from the file.
    LastReportKeeper keeper(store(), "https://cp.test/api/v1/report");
    ASSERT_FALSE(keeper.record(kT0, failure, status));
  }
  // The text is returned and the exit code goes out through the reference. Tests start the code at
  // -1, which is neither expected answer, and check it in a separate statement after the call.
  std::string show(int& code) {
    std::ostringstream out;
    code = showStatus(o, out, src);
    return out.str();
  }

  UtcZone utc;
  ScratchDir dir;
  options o;
  StatusSources src;
  bool manager = true;
  std::optional<uint32_t> serviceState;
  Error serviceFailure;
};

TEST_F(StatusTest, BeforeInstall) {
  int code = -1;
  EXPECT_EQ(show(code),
            "service korvid : non installé\n"
            "état de l'agent : " + statePath(o.identity) + "\n"
            "machine : pas encore enrôlée\n"
            "plan de contrôle : inconnu (aucun rapport enregistré)\n"
            "dernier rapport : aucun\n"
            "configuration : aucune configuration poussée en vigueur\n");
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path("agent"))) << "status creates nothing";
}

TEST_F(StatusTest, RunningAndReporting) {
  enrol();
  report({});
  link::AgentConfig pushed;
  pushed.Disabled = {"apache"};
  // The version is computed from the contents, so Disabled has to be filled in first.
  pushed.Version = link::ComputeVersion(pushed);
  ASSERT_FALSE(store()->PutNow("config", pushed));
  serviceState = platform::kServiceRunning;

  // Taken after the last write of the setup, so a difference later can only come from show().
  const std::string before = readBytes(statePath(o.identity));
  int code = -1;
  EXPECT_EQ(show(code),
            "service korvid : en marche\n"
            "état de l'agent : " + statePath(o.identity) + "\n"
            "machine : m-42\n"
            "plan de contrôle : https://cp.test/api/v1/report\n"
            "dernier rapport : 2025-03-07 22:15 (il y a 42s), envoyé, statut warn\n"
            "configuration : version " + pushed.Version + "\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readBytes(statePath(o.identity)), before);
}

// Either half failing makes the answer 1: a service that is not running, or a
// last report that did not go through.
TEST_F(StatusTest, ExitCodeNeedsARunningServiceAndAReportThatWentThrough) {
  enrol();
  struct Case {
    std::optional<uint32_t> state;
    bool sent;
    std::string serviceLine;
    int code;
  } cases[] = {
      {platform::kServiceRunning, true, "service korvid : en marche\n", 0},
      {platform::kServiceStopped, true, "service korvid : arrêté\n", 1},
      {platform::kServiceStartPending, true, "service korvid : en cours de démarrage\n", 1},
      {platform::kServiceRunning, false, "service korvid : en marche\n", 1},
      {std::nullopt, true, "service korvid : non installé\n", 1},
  };
  // The rows share one state file and their order matters: the row with the failed report still
  // expects a last sent report, which the rows before it recorded.
  for (const Case& c : cases) {
    serviceState = c.state;
    report(c.sent ? Error() : Error::New("POST \"https://cp.test/api/v1/report\": connexion refusée"));
    int code = -1;
    const std::string text = show(code);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(c.serviceLine, 0), 0u) << text;
    EXPECT_EQ(code, c.code) << text;
    if (!c.sent) {
      EXPECT_NE(text.find("\ndernier rapport : 2025-03-07 22:15 (il y a 42s), en échec : POST "
                          "\"https://cp.test/api/v1/report\": connexion refusée\n"
                          "dernier rapport envoyé : 2025-03-07 22:15 (il y a 42s)\n"),
                std::string::npos)
          << text;
    }
  }
  // The last row left a sent report and no service state. The 1 expected below therefore comes
  // from the failed query, and the line must say unknown, not "non installé".
  serviceFailure = Error::New("accès refusé");
  int code = -1;
  EXPECT_EQ(show(code).rfind("service korvid : état inconnu (accès refusé)\n", 0), 0u);
  EXPECT_EQ(code, 1);
}

// Without a service manager (Linux) the answer is the last report's alone.
TEST_F(StatusTest, WithoutServiceManager) {
  manager = false;
  report({});
  int code = -1;
  std::string text = show(code);
  EXPECT_EQ(text.find("service"), std::string::npos) << text;
  // serviceState is still empty here, which would give 1 if a manager were present; with none, the
  // sent report is enough for 0.
  EXPECT_EQ(code, 0);
  report(Error::New("hors ligne"));
  text = show(code);
  EXPECT_EQ(code, 1) << text;
}

TEST_F(StatusTest, UnreadableStateIsShownAndLeftAlone) {
  std::filesystem::create_directories(dir.path("agent"));
  // The JSON breaks off after the key, so the file exists but cannot be parsed. The service is set
  // to running so that it gives no reason of its own for the exit code 1.
  writeBytes(statePath(o.identity), "{\"identity\":");
  serviceState = platform::kServiceRunning;
  int code = -1;
  const std::string text = show(code);
  EXPECT_NE(text.find("\nétat de l'agent : fichier d'état de l'agent illisible ("), std::string::npos)
      << text;
  EXPECT_EQ(code, 1);
  EXPECT_EQ(readBytes(statePath(o.identity)), "{\"identity\":");
}

}  // namespace
}  // namespace korvid::agent
