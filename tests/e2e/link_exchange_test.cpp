// The agent's own exchange code (enrolment, signed report, answer reading, HTTP
// client with an extra CA) against the real korvid-cp over HTTPS: the two sides
// were written apart, so this is where they must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "e2e/cp_server.h"
#include "e2e/temp_dir.h"
#include "link/agentconfig.h"
#include "link/push.h"
#include "platform/http/http.h"

namespace korvid::e2e {
namespace {

constexpr const char* kFleetKey = "KST-link-e2e";

class LinkExchangeTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    std::filesystem::create_directories(dir / "answers");
    std::vector<std::string> flags = {"-fleet-key", std::string("fleet=") + kFleetKey, "-answers", dir / "answers"};
    flags.insert(flags.end(), extra.begin(), extra.end());
    auto s = ControlPlaneServer::Start(dir.path(), flags);
    ASSERT_TRUE(s) << s.error().text();
    cp = std::move(*s);
    auto c = platform::NewHttpClient({std::chrono::seconds(30), cp->certPath()});
    ASSERT_TRUE(c) << c.error().text();
    client = *c;
  }

  void TearDown() override {
    if (!cp) return;
    // Whatever a test sent, the server must still be there to stop cleanly.
    EXPECT_EQ(cp->process().stop(), 0);
    if (HasFailure()) std::cerr << "korvid-cp log:\n" << cp->log();
  }

  void writeAnswer(const std::string& text) {
    std::ofstream(dir / "answers/default.json.tmp") << text;
    std::filesystem::rename(dir / "answers/default.json.tmp", dir / "answers/default.json");
  }

  // An enrolment with a new key pair, or with the one given.
  Result<link::Identity> enroll(const std::string& host, const std::string& key = kFleetKey, Bytes pair = {}) {
    if (pair.empty()) pair = link::NewIdentityKey()->PrivateKey;
    return link::Enroll(ctx, *client, link::EnrollURL(cp->reportUrl()), key, host, pair);
  }

  Result<link::ReportAnswer> push(const std::optional<link::Identity>& id) {
    link::Report r;
    r.Host = "srv01";
    r.TS = Instant::now();
    return link::PushReport(ctx, *client, cp->reportUrl(), kFleetKey, id, r);
  }

  TempDir dir;
  std::unique_ptr<ControlPlaneServer> cp;
  platform::HttpClientPtr client;
  ContextPtr ctx = Context::background();
};

TEST_F(LinkExchangeTest, EnrolmentGivesAnIdentityOnceAndRefusesBadKeys) {
  start();
  auto id = enroll("srv01");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_TRUE(link::complete(*id));

  auto again = enroll("srv01");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), link::ErrAlreadyEnrolled())) << again.error().text();
  EXPECT_NE(again.error().text().find("(HTTP 409: "), std::string::npos) << again.error().text();

  auto stranger = enroll("srv02", "KST-wrong");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().text(), "HTTP 401: unknown fleet key");
}

// An enrolment whose answer was lost is asked again with the same key: the
// same identifier comes back, and reports signed with it are accepted. Another
// key for that host name is still refused.
TEST_F(LinkExchangeTest, RepeatedEnrolmentWithTheSameKeyGetsTheSameIdentifier) {
  start();
  const Bytes pair = link::NewIdentityKey()->PrivateKey;
  auto first = enroll("srv01", kFleetKey, pair);
  ASSERT_TRUE(first) << first.error().text();
  auto again = enroll("srv01", kFleetKey, pair);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->MachineID, first->MachineID);
  auto answer = push(*again);
  EXPECT_TRUE(answer) << answer.error().text();

  auto otherKey = enroll("srv01");
  ASSERT_FALSE(otherKey);
  EXPECT_TRUE(is(otherKey.error(), link::ErrAlreadyEnrolled())) << otherKey.error().text();
  // The same key under another host name is another machine.
  auto otherHost = enroll("srv02", kFleetKey, pair);
  ASSERT_TRUE(otherHost) << otherHost.error().text();
  EXPECT_NE(otherHost->MachineID, first->MachineID);
}

TEST_F(LinkExchangeTest, SignedAndUnsignedReportsBringBackTheAnswer) {
  start();
  writeAnswer(R"({"next_report": 30, "refresh": ["disk", "cpu"]})");
  auto id = enroll("srv01");
  ASSERT_TRUE(id) << id.error().text();
  for (const auto& identity : {std::optional<link::Identity>(*id), std::optional<link::Identity>()}) {
    auto a = push(identity);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->NextReport, 30);
    EXPECT_EQ(a->Refresh, (std::vector<std::string>{"disk", "cpu"}));
    EXPECT_FALSE(a->Config);
  }
}

TEST_F(LinkExchangeTest, PushedVersionSurvivesTheAgentsKeptCopy) {
  start();
  // Bounds that are not whole, a rule with one bound, an unsorted disabled list,
  // site paths with a null list, and empty members the agent will not keep.
  writeAnswer(R"({"config": {
    "thresholds": {"disk:*": {"warn": 90.5}, "cpu": {"warn": 1e-7, "crit": 95}},
    "disabled": ["updates", "smart"],
    "intervals": {},
    "site_paths": {"www": ["/srv/www", "/srv/shared"], "old": null}
  }})");
  auto id = enroll("srv01");
  ASSERT_TRUE(id) << id.error().text();
  auto a = push(*id);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(a->Config);
  EXPECT_EQ(a->Config->Version.size(), 12u);
  EXPECT_EQ(a->Config->Version, link::ComputeVersion(*a->Config));

  // What the agent stores and reads back at its next start.
  auto kept = encodeJson(*a->Config);
  ASSERT_TRUE(kept) << kept.error().text();
  auto parsed = parseJson(*kept);
  ASSERT_TRUE(parsed);
  link::AgentConfig restored;
  ASSERT_FALSE(readJson(*parsed, restored));
  EXPECT_EQ(link::ComputeVersion(restored), a->Config->Version) << *kept;
}

TEST_F(LinkExchangeTest, FailureStatusReachesTheAgentCutTo200Bytes) {
  start({"-fail-status", "500", "-fail-body-bytes", "1000"});
  auto id = enroll("srv01");
  ASSERT_TRUE(id) << id.error().text();
  auto a = push(*id);
  ASSERT_FALSE(a);
  const std::string& text = a.error().text();
  EXPECT_EQ(text.rfind("HTTP 500: korvid-cp simulated failure. ", 0), 0u) << text;
  EXPECT_LE(text.size(), std::string("HTTP 500: ").size() + 200);
}

}  // namespace
}  // namespace korvid::e2e
