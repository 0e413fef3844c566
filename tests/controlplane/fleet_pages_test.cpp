// The pieces of korvid-cp's fleet pages that decide what a reader sees:
// escaping, the silent mark, the silent-then-worst order, the day chart, the summary
// kept with each report and the session cookie's parsing.
#include <gtest/gtest.h>


#include <regex>

#include "auth.h"
#include "fleet_session.h"
#include "fleet_view.h"
#include "html.h"
#include "report_summary.h"
#include "status_chart.h"
#include "storage.h"
#include "test_database.h"

namespace korvid::cp {
namespace {

TEST(FleetHtml, EscapesMarkupQuotesAndBrokenUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain é", "plain é"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a\" onmouseover='x' &b", "a&quot; onmouseover=&#39;x&#39; &amp;b"},
      {"bad \xC3\x28 byte", "bad \xEF\xBF\xBD( byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(html(c.in), c.want) << c.in;
  EXPECT_EQ(urlComponent("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}

FleetRow machineRow(const std::string& host, std::optional<int> worst, int64_t ageMs, int64_t intervalS,
                    int64_t nowMs) {
  FleetRow r;
  r.machine.id = "id-" + host;
  r.machine.host = host;
  if (worst) {
    ReportSummary s;
    s.worst = *worst;
    s.receivedMs = nowMs - ageMs;
    s.intervalSeconds = intervalS;
    r.last = s;
    r.lastReceivedAt = "2026-12-15T10:00:00.5Z";
  }
  return r;
}

TEST(FleetView, MarksSilentMachinesAndPutsThemFirstThenTheWorst) {
  const int64_t now = 1'800'000'000'000;
  std::vector<FleetRow> rows = {
      machineRow("silent", std::nullopt, 0, 60, now),
      machineRow("fine", 0, 180'000, 60, now),        // exactly three intervals: not silent yet
      machineRow("late", 2, 180'001, 60, now),        // just past them: silent, above crit
      machineRow("slow-cadence", 3, 600'000, 300, now),
      machineRow("<evil>", 1, 1000, 60, now),
  };
  const std::string page = fleetView(rows, now);
  std::vector<std::string> order;
  std::regex link(R"re(machine\?id=id-[^"]*">([^<]*)</a></td>(?:<td[^>]*>[^<]*</td>){2}(<td class="old">)?)re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
    order.push_back((*it)[1].str() + ((*it)[2].matched ? " late" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"late late", "slow-cadence", "&lt;evil&gt;", "fine", "silent"}));
  EXPECT_NE(page.find("5 machine(s), 1 silencieux, 1 crit, 0 warn."), std::string::npos);
  EXPECT_NE(page.find("<span class=\"badge s-silent\">silencieux</span> <span class=\"note\">last warn</span>"),
            std::string::npos);
  EXPECT_NE(page.find("2026-12-15 10:00:00 UTC"), std::string::npos);
}

TEST(FleetView, SearchAndFiltersListTheMachinesThatPass) {
  const int64_t now = 1'800'000'000'000;
  auto machine = [&](const std::string& host, std::optional<int> worst, int64_t ageMs, const std::string& agent,
                     const std::string& config) {
    FleetRow r = machineRow(host, worst, ageMs, 60, now);
    if (r.last) r.last->agentVersion = agent, r.last->configVersion = config;
    return r;
  };
  const std::vector<FleetRow> rows = {
      machine("WEB01", 0, 1000, "0.6.0", "c1"), machine("web02", 3, 1000, "0.5.0", "c1"),
      machine("db01", 2, 500'000, "0.6.0", ""), machine("new<b>", std::nullopt, 0, "", ""),
      machine("mail", 1, 1000, "0.6.0\"><x>", "c2"),
  };
  struct Case {
    FleetFilter filter;
    int64_t silentAfterMs;
    std::vector<std::string> listed;
  } cases[] = {
      {{}, 0, {"db01", "web02", "mail", "WEB01", "new&lt;b&gt;"}},
      {{"web", "", "", ""}, 0, {"web02", "WEB01"}},
      {{"", "silencieux", "", ""}, 0, {"db01"}},
      {{"", "silencieux", "", ""}, 999, {"WEB01", "db01", "mail", "web02"}},  // a short threshold: all, by name
      {{"", "crit", "", ""}, 0, {"web02"}},
      {{"", "warn", "", ""}, 0, {}},  // db01's last word is warn, but it is silent
      {{"", "none", "", ""}, 0, {"new&lt;b&gt;"}},
      {{"", "", "0.6.0", ""}, 0, {"db01", "WEB01"}},
      {{"", "", "0.6.0\"><x>", ""}, 0, {"mail"}},
      {{"", "", "", "c1"}, 0, {"web02", "WEB01"}},
      {{"web", "ok", "0.6.0", "c1"}, 0, {"WEB01"}},
  };
  for (const auto& c : cases) {
    const std::string page = fleetView(rows, now, c.filter, c.silentAfterMs);
    std::vector<std::string> listed;
    std::regex link(R"re(machine\?id=id-[^"]*">([^<]*)</a>)re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
      listed.push_back((*it)[1].str());
    EXPECT_EQ(listed, c.listed) << c.filter.name << "|" << c.filter.status << "|" << c.filter.agent << "|"
                                << c.filter.config;
    if (c.listed.empty()) {
      EXPECT_NE(page.find("no machine matches the filter"), std::string::npos);
    }
    // What a machine sent reaches the form's choices as text only.
    EXPECT_EQ(page.find("<x>"), std::string::npos);
  }
}

TEST(StatusChart, OneBarPerQuarterHourAtItsWorstAndNothingOutsideTheDay) {
  const int64_t now = 1'800'000'000'000;
  const int64_t quarter = kChartSpanMs / kChartBars;
  const std::string svg = statusChart({{now - 10, 0}, {now - 20, 3}, {now - 5 * quarter, 2},
                                       {now - kChartSpanMs - 1, 3}, {now + 1000, 3}},
                                      now);
  std::vector<std::string> bars;
  std::regex rect(R"re(<rect x="(\d+)"[^>]*><title>(\w+)</title>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it)
    bars.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(bars, (std::vector<std::string>{"910 warn", "950 crit"}));
}

TEST(ReportSummary, CountsStatusesAndKeepsTheCadenceTheAgentWillFollow) {
  const std::string body =
      R"({"version":"0.6.0","elevated":true,"config_version":"abc","checks":[)"
      R"({"id":"a","status":"ok"},{"id":"b","status":"warn"},{"id":"c","status":"warn"},{"id":"d","status":"unknown"}]})";
  auto s = summarizeReport(body, Answer{200, R"({"next_report":5})", "application/json"}, 42);
  EXPECT_TRUE(s.readable);
  EXPECT_EQ(s.worst, 2);
  EXPECT_EQ(s.counts, (std::array<int64_t, 4>{1, 1, 2, 0}));
  EXPECT_EQ(s.agentVersion, "0.6.0");
  EXPECT_TRUE(s.elevated);
  EXPECT_EQ(s.configVersion, "abc");
  EXPECT_EQ(s.receivedMs, 42);
  EXPECT_EQ(s.intervalSeconds, 10);  // the agent keeps at least 10 s

  struct Cadence {
    Answer answer;
    int64_t want;
  } cadences[] = {
      {{200, R"({"next_report":1000})", "application/json"}, 300},
      {{200, R"({"next_report":45})", "application/json"}, 45},
      {{204, "", ""}, kDefaultReportSeconds},
      {{200, "not json", "text/plain; charset=utf-8"}, kDefaultReportSeconds},
  };
  for (const auto& c : cadences) EXPECT_EQ(summarizeReport(body, c.answer, 0).intervalSeconds, c.want) << c.answer.body;

  for (const char* bad : {R"({"checks":[{"id":"a","status":"fine"}]})", R"({"checks":"none"})", "[1]"}) {
    auto u = summarizeReport(bad, Answer{}, 0);
    EXPECT_FALSE(u.readable) << bad;
    EXPECT_EQ(u.worst, 1) << bad;
  }
}

class FleetStorage : public ::testing::TestWithParam<testing::Engine> {};
KORVID_ON_BOTH_ENGINES(FleetStorage);

TEST_P(FleetStorage, ReportsKeptBeforeSummariesAreSummarisedAtTheNextStart) {
  testing::TestDatabase db(GetParam());
  {
    auto s = db.open();
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_FALSE((*s)->addMachine({"m1", "f", "old-host", {}, "2026-12-15T08:00:00Z"}));
    ASSERT_FALSE((*s)->addMachine({"m2", "f", "new-host", {}, "2026-12-15T08:00:00Z"}));
    for (const char* status : {"ok", "crit"}) {
      ReportRow r{0, "2026-12-15T09:00:00Z", "m1", "f", "krv1", 204,
                  std::string(R"({"checks":[{"id":"a","status":")") + status + R"("}]})"};
      ASSERT_TRUE((*s)->addReport(r));  // as a database of an earlier korvid-cp holds it
    }
    ReportRow r{0, "2026-12-15T09:30:00Z", "m2", "f", "krv1", 204, R"({"checks":[]})"};
    ReportSummary sum;
    sum.receivedMs = 7;
    ASSERT_TRUE((*s)->addReport(r, &sum));
  }
  auto s = db.open();
  ASSERT_TRUE(s) << s.error().text();
  auto fleet = (*s)->fleet();
  ASSERT_TRUE(fleet);
  ASSERT_EQ(fleet->size(), 2u);
  for (const auto& row : *fleet) {
    ASSERT_TRUE(row.last) << row.machine.host;
    if (row.machine.id == "m1") {
      EXPECT_EQ(row.last->worst, 3);  // the latest report's
      EXPECT_EQ(row.last->receivedMs, 1'797'325'200'000);
    } else {
      EXPECT_EQ(row.last->receivedMs, 7);  // left as it was kept
    }
  }
}

// A session id is random and only its digest is stored; its form token is
// tied to it; a token names its holder, whatever the order of the tokens.
TEST(FleetSession, IdsAreRandomDigestsStoredFormTokensTiedToTheSession) {
  const std::string id = newSessionId(), other = newSessionId();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_NE(id, other);
  EXPECT_EQ(sessionDigest(id), sessionDigest(id));
  EXPECT_NE(sessionDigest(id), id);
  EXPECT_EQ(formTokenOf(id), formTokenOf(id));
  EXPECT_NE(formTokenOf(id), formTokenOf(other));
  EXPECT_NE(formTokenOf(id), sessionDigest(id));
  EXPECT_EQ(cookieValue("a=1; korvid_session=" + id + "; b=2", kSessionCookie), id);
  EXPECT_FALSE(cookieValue("korvid_session_x=" + id, kSessionCookie));

  AdminTokens tokens;
  ASSERT_FALSE(tokens.add("alice", "token-a"));
  ASSERT_FALSE(tokens.add("bob", "token-b"));
  EXPECT_EQ(tokens.nameOf("token-a"), "alice");
  EXPECT_EQ(tokens.nameOf("token-b"), "bob");
  EXPECT_FALSE(tokens.nameOf("token-b "));
  EXPECT_FALSE(tokens.nameOf(""));
  EXPECT_TRUE(tokens.add("carol", "token-a")) << "one token for two names";
  EXPECT_TRUE(tokens.add("alice", "token-c")) << "one name twice";
  EXPECT_TRUE(tokens.add("bad name", "token-d"));
  EXPECT_TRUE(AdminTokens().empty());
}

}  // namespace
}  // namespace korvid::cp
