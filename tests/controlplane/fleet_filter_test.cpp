// The fleet page's search and filters: what a query string lets through, and
// which machines the page then lists.
#include <gtest/gtest.h>

#include <regex>

#include "fleet_filter.h"
#include "fleet_view.h"

namespace korvid::cp {
namespace {

httplib::Request query(std::initializer_list<std::pair<const char*, std::string>> params) {
  httplib::Request req;
  for (const auto& [k, v] : params) req.params.emplace(k, v);
  return req;
}

TEST(FleetFilter, QueryParametersAreBoundedAndChecked) {
  struct Case {
    const char* name;
    httplib::Request req;
    std::string error;  // empty: accepted
  } cases[] = {
      {"none", query({}), ""},
      {"every one", query({{"q", " Web "}, {"status", "silencieux"}, {"agent", "0.6.0"}, {"config", "abc"}}), ""},
      {"no report", query({{"status", "none"}}), ""},
      {"unknown status", query({{"status", "late"}}), "status: want silencieux, crit, warn, unknown, ok or none"},
      {"twice", query({{"q", "a"}, {"q", "b"}}), "q: given more than once"},
      {"at the bound", query({{"agent", std::string(kMaxFleetFilterText, 'a')}}), ""},
      {"past the bound", query({{"config", std::string(kMaxFleetFilterText + 1, 'a')}}),
       "config: longer than 200 bytes"},
  };
  for (const auto& c : cases) {
    auto f = fleetFilterOf(c.req);
    EXPECT_EQ(f ? "" : f.error().text(), c.error) << c.name;
  }
  auto f = fleetFilterOf(query({{"q", " Web "}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "web");
}

FleetRow machine(const std::string& host, std::optional<int> worst, int64_t ageMs, const std::string& agent,
                 const std::string& config, int64_t nowMs) {
  FleetRow r;
  r.machine.id = "id-" + host;
  r.machine.host = host;
  if (worst) {
    ReportSummary s;
    s.worst = *worst;
    s.receivedMs = nowMs - ageMs;
    s.intervalSeconds = 60;
    s.agentVersion = agent;
    s.configVersion = config;
    r.last = s;
  }
  return r;
}

TEST(FleetFilter, PageListsTheMachinesThatPass) {
  const int64_t now = 1'800'000'000'000;
  const std::vector<FleetRow> rows = {
      machine("WEB01", 0, 1000, "0.6.0", "c1", now),        machine("web02", 3, 1000, "0.5.0", "c1", now),
      machine("db01", 2, 500'000, "0.6.0", "", now),        machine("new<b>", std::nullopt, 0, "", "", now),
      machine("mail", 1, 1000, "0.6.0\"><x>", "c2", now),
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

}  // namespace
}  // namespace korvid::cp
