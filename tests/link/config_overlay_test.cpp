/*
 * Pushes configurations into a running monitor module and checks which rules, intervals, hidden
 * probes and site paths are in force afterwards. The fixture builds a module with two counting
 * probes and runs one cycle, so each test starts with both run counts at 1. A test then applies an
 * AgentConfig and, where runs or statuses matter, calls Cycle again, since applying alone runs no
 * probe. Each push replaces the previous one whole: what it no longer names falls back to the
 * command line or to the probe's own value.
 */
#include "link/config_overlay.h"

#include <gtest/gtest.h>

#include <atomic>

#include "monitor/module.h"

namespace korvid::link {
namespace {

using monitor::Status;

// A probe that judges a fixed value against the shared store, like the level probes.
class CountingProbe : public monitor::Probe {
 public:
  CountingProbe(std::string id, std::string checkID, monitor::ThresholdsPtr thr)
      : id_(std::move(id)), checkID_(std::move(checkID)), thr_(std::move(thr)) {}
  std::vector<monitor::Check> Check(const ContextPtr&) override {
    ++runs;
    // The store is consulted on each run, so a rule pushed after construction counts. The value 50
    // lies under the default bounds 80 and 90, but a pushed rule of 40 and 45 makes it Crit.
    Status s = monitor::Level(thr_, checkID_, 50, 80, 90);
    return {monitor::withValue(monitor::mkCheck(checkID_, "t", s, "m"), 50, "%")};
  }
  std::string ID() const override { return id_; }
  std::string Type() const override { return "t"; }
  // Long enough that no probe falls due again during a test, so a second run can only come from a
  // push that re-armed it.
  std::optional<Duration> Interval() const override { return 1h; }
  std::atomic<int> runs{0};

 private:
  std::string id_, checkID_;
  monitor::ThresholdsPtr thr_;
};

// What the agent loop does with a pushed configuration: decode, then apply.
void ApplyConfig(monitor::Module& m, const AgentConfig& c) { m.ApplyConfig(overlayOf(c)); }

struct Fixture {
  std::shared_ptr<monitor::Module> module;
  std::shared_ptr<CountingProbe> disk, cpu;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();

  explicit Fixture(monitor::Config cfg = {}) {
    cfg.Tick = 5s;
    cfg.ProbeTimeout = 5s;
    // The tests expect a changed status after a single cycle.
    cfg.Hysteresis = 1;
    // The factory keeps the very objects the module runs, so tests can read their counts. The disk
    // probe is registered first, which is why checks[0] is the disk check.
    module = monitor::Module::New(cfg, [this](const monitor::ProbeDeps& d) {
      disk = std::make_shared<CountingProbe>("disk", "disk:C:", d.thr);
      cpu = std::make_shared<CountingProbe>("cpu", "cpu", d.thr);
      return std::vector<monitor::ProbeRegistration>{{disk, nullptr}, {cpu, nullptr}};
    });
    EXPECT_FALSE(module->Init(Context::background(), Logger(sink)));
    module->Cycle(Context::background());  // first cycle: both run once
  }
  Duration interval(const monitor::Probe& p) { return module->runner()->Interval(p); }
  // Runs a cycle to get the list, so a call may also run probes that were re-armed.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : module->Cycle(Context::background())) out.push_back(c.ID);
    return out;
  }
};

TEST(ApplyConfig, ChangedRulesRerunOnlyTheProbesTheyTouch) {
  Fixture f;
  AgentConfig c;
  c.Version = "v1";
  // The pattern covers the check disk:C: but not cpu, so disk goes from 1 run to 2 while cpu stays
  // at 1.
  c.Thresholds = monitor::ThresholdMap{{"disk:*", {40.0, 45.0}}};
  ApplyConfig(*f.module, c);
  auto checks = f.module->Cycle(Context::background());
  EXPECT_EQ(f.disk->runs, 2);
  EXPECT_EQ(f.cpu->runs, 1);
  EXPECT_EQ(checks[0].status, Status::Crit);
  EXPECT_EQ((*checks[0].Detail)["crit"], "45");
  EXPECT_EQ(f.module->ConfigVersion(), "v1");

  // The same rules again: nothing to run early.
  c.Version = "v2";
  ApplyConfig(*f.module, c);
  f.module->Cycle(Context::background());
  EXPECT_EQ(f.disk->runs, 2);
}

TEST(ApplyConfig, PushedRuleOverridesTheCommandLineUntilDropped) {
  monitor::Config cfg;
  cfg.Thresholds = {{"cpu", {10.0, 20.0}}};
  Fixture f(cfg);
  AgentConfig c;
  c.Thresholds = monitor::ThresholdMap{{"cpu", {60.0, 70.0}}};
  ApplyConfig(*f.module, c);
  EXPECT_EQ(f.module->thresholds()->Rules().at("cpu").Warn, 60.0);
  // An empty push drops the pushed rule, and the command line's warn bound of 10 applies again.
  ApplyConfig(*f.module, AgentConfig{});
  EXPECT_EQ(f.module->thresholds()->Rules().at("cpu").Warn, 10.0);
  f.module->Cycle(Context::background());
  EXPECT_EQ(f.cpu->runs, 2);  // re-armed by both pushes, run once at the next cycle
}

TEST(ApplyConfig, IntervalsFallBackWhenAPushNoLongerNamesThem) {
  monitor::Config cfg;
  cfg.Intervals = {{"cpu", 45s}};
  Fixture f(cfg);
  AgentConfig c;
  // The last name belongs to no probe and must not disturb the other two.
  c.Intervals = std::map<std::string, int64_t>{{"disk", 600}, {"cpu", 120}, {"nosuchprobe", 5}};
  ApplyConfig(*f.module, c);
  EXPECT_EQ(f.interval(*f.disk), 600s);
  EXPECT_EQ(f.interval(*f.cpu), 120s);

  AgentConfig zero;
  zero.Intervals = std::map<std::string, int64_t>{{"disk", 0}};
  ApplyConfig(*f.module, zero);
  EXPECT_EQ(f.interval(*f.disk), 600s);  // 0 changes nothing
  EXPECT_EQ(f.interval(*f.cpu), 45s);    // back to the command line's cadence

  // The command line names no interval for disk, so dropping the pushed one falls back to the
  // probe's own hour.
  AgentConfig push;
  push.Intervals = std::map<std::string, int64_t>{{"disk", 600}};
  ApplyConfig(*f.module, push);
  ApplyConfig(*f.module, AgentConfig{});
  EXPECT_EQ(f.interval(*f.disk), 1h);  // the probe's own cadence

  AgentConfig huge;
  // This many seconds does not fit in 64 bits once turned into a finer unit. The result must stay
  // a very long interval and not wrap to a short or negative one.
  huge.Intervals = std::map<std::string, int64_t>{{"disk", std::numeric_limits<int64_t>::max()}};
  ApplyConfig(*f.module, huge);
  EXPECT_GT(f.interval(*f.disk), 24h * 365 * 100);
}

TEST(ApplyConfig, PushedDisabledPatternsHideAndReleaseProbes) {
  monitor::Config cfg;
  cfg.Disabled = {"nothing"};
  Fixture f(cfg);
  AgentConfig c;
  // The padded pattern still hides cpu, and the empty one hides nothing, since disk:C: remains
  // listed.
  c.Disabled = {" cpu ", ""};
  ApplyConfig(*f.module, c);
  EXPECT_EQ(f.ids(), std::vector<std::string>{"disk:C:"});
  ApplyConfig(*f.module, AgentConfig{});
  EXPECT_EQ(f.ids(), (std::vector<std::string>{"disk:C:", "cpu"}));
}

TEST(ApplyConfig, InvalidPushedRulesAreLoggedAndKept) {
  Fixture f;
  // Drops what Init and the first cycle logged, so the single record expected below comes from the
  // push.
  f.sink->clear();
  AgentConfig c;
  // A rule with neither bound is reported, yet it still appears in Rules.
  c.Thresholds = monitor::ThresholdMap{{"cpu", {}}};
  ApplyConfig(*f.module, c);
  auto records = f.sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "seuil ignoré");
  EXPECT_EQ(records[0].attrs[0].value, "thresholds for \"cpu\": no bound defined");
  EXPECT_EQ(f.module->thresholds()->Rules().count("cpu"), 1u);
}

TEST(ApplyConfig, SitePathsReachTheConsumer) {
  Fixture f;
  std::map<std::string, std::vector<std::string>> got;
  f.module->setSitePaths = [&](const auto& paths) { got = paths; };
  AgentConfig c;
  // A site without a path list reaches the consumer as an empty list, not as a missing entry.
  c.SitePaths = {{"shop", std::vector<std::string>{"/var/www/shop"}}, {"blog", std::nullopt}};
  ApplyConfig(*f.module, c);
  EXPECT_EQ(got.at("shop"), std::vector<std::string>{"/var/www/shop"});
  EXPECT_TRUE(got.at("blog").empty());
}

}  // namespace
}  // namespace korvid::link
