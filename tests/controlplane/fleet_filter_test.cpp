// The fleet page's search and filters: what a query string lets through (the
// machines the page then lists are tested with the fleet view).
#include <gtest/gtest.h>

#include "fleet_filter.h"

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

}  // namespace
}  // namespace korvid::cp
