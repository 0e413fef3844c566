/*
 * Checks how an AgentConfig is read from JSON, written back, and reduced to a canonical text whose
 * digest serves as its version. The decode and encode helpers carry text through parseJson,
 * readJson and encodeJson, so the tests can compare plain strings. Expected texts and versions are
 * spelled out literally, so a change in member order, number format or escaping fails a
 * comparison.
 */
#include <gtest/gtest.h>

#include "link/agentconfig.h"

namespace korvid::link {
namespace {

// Expects valid text: a failed parse or read is a test failure here. Input that must be refused
// goes to readJson directly, as in ReadingRules.
AgentConfig decode(const std::string& text) {
  Result<Json> j = parseJson(text);
  EXPECT_TRUE(j) << text;
  AgentConfig c;
  Error e = readJson(*j, c);
  EXPECT_FALSE(e) << e.text();
  return c;
}

std::string encode(const AgentConfig& c) {
  Result<std::string> s = encodeJson(c);
  EXPECT_TRUE(s) << s.error().text();
  // An empty string is not valid JSON, so the caller's comparison fails too.
  return s ? *s : "";
}

TEST(ComputeVersion, CanonicalTextAndDigest) {
  AgentConfig onlyVersion;
  onlyVersion.Version = "whatever";

  AgentConfig full;
  full.Thresholds = monitor::ThresholdMap{{"cpu", {85.0, 95.0}}};
  full.Disabled = {"updates", "smart"};
  full.Intervals = std::map<std::string, int64_t>{{"services", 600}};

  // Decoded maps that are present but empty give {} in the canonical text, where absent ones give
  // null, so the digest differs from the first case.
  AgentConfig emptyMaps = decode(R"({"version":"x","thresholds":{},"intervals":{}})");

  struct Case {
    const char* name;
    AgentConfig config;
    const char* canonical;
    const char* version;
  } cases[] = {
      {"nothing but a version", onlyVersion, R"({"t":null,"d":null,"i":null})", "ff5e365ff059"},
      {"rule, disabled list out of order, interval", full,
       R"({"t":{"cpu":{"warn":85,"crit":95}},"d":["smart","updates"],"i":{"services":600}})",
       "0b74f037b543"},
      {"empty objects as received", emptyMaps, R"({"t":{},"d":null,"i":{}})", "1e82abea3cd3"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = canonicalText(c.config);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.canonical) << c.name;
    EXPECT_EQ(ComputeVersion(c.config), c.version) << c.name;
  }
  // Sorting works on a copy.
  EXPECT_EQ(full.Disabled, (std::vector<std::string>{"updates", "smart"}));
}

TEST(ComputeVersion, OnlyAVersionWithoutEmptyMapsSurvivesTheStateFile) {
  AgentConfig received = decode(R"({"version":"1e82abea3cd3","thresholds":{},"intervals":{}})");
  EXPECT_EQ(ComputeVersion(received), "1e82abea3cd3");
  // Encoding leaves out empty maps, so they come back absent and the version becomes that of a
  // configuration holding nothing.
  AgentConfig kept = decode(encode(received));
  EXPECT_EQ(ComputeVersion(kept), "ff5e365ff059");
}

TEST(ComputeVersion, PartsThatCountAndPartsThatDoNot) {
  AgentConfig base = decode(R"({"disabled":["b","a"]})");
  AgentConfig reordered = decode(R"({"version":"other","disabled":["a","b"]})");
  EXPECT_EQ(ComputeVersion(base), ComputeVersion(reordered));

  // Unlike t, d and i, which appear as null, the s member is left out when there are no sites.
  AgentConfig noSites = decode(R"({"site_paths":{}})");
  EXPECT_EQ(*canonicalText(noSites), R"({"t":null,"d":null,"i":null})");

  AgentConfig sites = decode(R"({"site_paths":{"shop":["/srv/shop","/var/log/shop"],"old":null,"new":[]}})");
  EXPECT_EQ(*canonicalText(sites),
            R"({"t":null,"d":null,"i":null,"s":{"new":[],"old":null,"shop":["/srv/shop","/var/log/shop"]}})");

  // An unset bound is left out, so a rule without bounds becomes {}, and < is escaped.
  AgentConfig bounds = decode(R"({"thresholds":{"disk:*":{"crit":0.5},"a<b":{}}})");
  EXPECT_EQ(*canonicalText(bounds), R"({"t":{"a\u003cb":{},"disk:*":{"crit":0.5}},"d":null,"i":null})");
}

TEST(AgentConfigJson, MembersWrittenWhenNotEmpty) {
  AgentConfig c = decode(R"({"version":"v","thresholds":{},"disabled":[],"intervals":{},"site_paths":{}})");
  EXPECT_EQ(encode(c), R"({"version":"v"})");
  EXPECT_EQ(encode(AgentConfig{}), R"({"version":""})");

  // The disabled list keeps its received order here; only the canonical text sorts it. A negative
  // interval also passes through unchanged.
  const std::string full =
      R"({"version":"0b74f037b543","thresholds":{"cpu":{"warn":85,"crit":95},"mem":{"crit":90}},)"
      R"("disabled":["updates","smart"],"intervals":{"disk":-5,"services":600},)"
      R"("site_paths":{"shop":["/srv/shop"]}})";
  EXPECT_EQ(encode(decode(full)), full);
}

TEST(AgentConfigJson, ReadingRules) {
  // Member names match whatever their case, null leaves a member unset, and unknown members are
  // ignored.
  AgentConfig c = decode(
      R"({"VERSION":"v1","Intervals":{"cpu":30},"disabled":null,"thresholds":null,"extra":[1]})");
  EXPECT_EQ(c.Version, "v1");
  ASSERT_TRUE(c.Intervals);
  EXPECT_EQ(c.Intervals->at("cpu"), 30);
  EXPECT_FALSE(c.Thresholds);
  EXPECT_TRUE(c.Disabled.empty());

  for (const char* bad : {R"({"intervals":{"cpu":1.5}})", R"({"intervals":{"cpu":"30"}})",
                          R"({"disabled":"cpu"})", R"({"thresholds":{"cpu":{"warn":"85"}}})",
                          R"({"site_paths":{"a":"/srv"}})", R"([])"}) {
    AgentConfig out;
    EXPECT_TRUE(readJson(*parseJson(bad), out)) << bad;
  }
}

}  // namespace
}  // namespace korvid::link
