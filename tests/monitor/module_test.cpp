/*
 * Runs whole monitoring cycles over scripted probes and checks the returned checks, the log
 * records, the report and the summary. Harness builds a Module from a config and a probe table and
 * initialises it with a logger writing to memory, so messages about registration and rules are in
 * the sink before the first cycle. Each Cycle then runs the probes that are due and reuses
 * remembered checks for the others. The tests read the sink afterwards to see which status changes
 * were logged.
 */
#include "monitor/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace korvid::monitor {
namespace {

// A probe whose successive runs give the scripted statuses (the last one repeats).
class ScriptedProbe : public Probe {
 public:
  // The script must hold at least one status, since Check takes its front without testing for an
  // empty queue.
  ScriptedProbe(std::string id, std::deque<Status> script, double value = 0)
      : id_(std::move(id)), script_(std::move(script)), value_(value) {}
  // The return type is written monitor::Check because the method's own name hides the type inside
  // the class.
  std::vector<monitor::Check> Check(const ContextPtr&) override {
    // Reading and popping the script must be one step. The runs counter is atomic because tests
    // read it without this lock.
    std::lock_guard lock(mu_);
    Status s = script_.front();
    if (script_.size() > 1) script_.pop_front();
    ++runs;
    // Harness::changes picks out records by the leading "sonde ", so the message has to start with
    // it.
    return {withValue(mkCheck(id_, "test", s, "sonde " + id_ + " " + statusName(s)), value_, "%")};
  }
  std::string ID() const override { return id_; }
  std::string Type() const override { return "test"; }
  std::atomic<int> runs{0};

 private:
  std::string id_;
  std::mutex mu_;
  std::deque<Status> script_;
  double value_;
};

// A probe that judges its value with the shared thresholds store, as the
// system's level probes do.
class LevelProbe : public Probe {
 public:
  explicit LevelProbe(ThresholdsPtr thr) : thr_(std::move(thr)) {}
  std::vector<monitor::Check> Check(const ContextPtr&) override {
    // 85 is the value judged; 80 and 90 are the warn and crit bounds used where the store's rules
    // for "lvl" give none.
    Status s = Level(thr_, "lvl", 85, 80, 90);
    return {withValue(with(mkCheck("lvl", "test", s, "niveau"), "own", "x"), 85, "%")};
  }
  std::string ID() const override { return "lvl"; }
  std::string Type() const override { return "test"; }

 private:
  ThresholdsPtr thr_;
};

struct Harness {
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  std::shared_ptr<Module> module;

  Harness(Config cfg, ProbeTable table) {
    // Both times are set over whatever the caller's config holds.
    cfg.Tick = 5s;
    cfg.ProbeTimeout = 5s;
    module = Module::New(std::move(cfg), std::move(table));
    // A result that tests true would mean Init failed. Init gets the sink here, so what it logs is
    // kept for the test.
    EXPECT_FALSE(module->Init(Context::background(), Logger(sink)));
  }
  // Records at warn level and above, plus "rétabli" infos, as "LEVEL msg check status".
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& r : sink->records()) {
      // The choice is made on the message prefix alone; the level is only printed.
      if (r.msg.rfind("sonde ", 0) != 0 && r.msg.rfind("rétabli", 0) != 0) continue;
      std::string line = std::string(levelName(r.level)) + " " + r.msg;
      for (const auto& a : r.attrs) line += " " + a.key + "=" + a.value;
      out.push_back(line);
    }
    return out;
  }
  void cycle() {
    // Only the probe with the ID "p" is affected. 0 would not do here, as it puts a probe back on
    // its own interval.
    module->runner()->SetInterval("p", 1ns);  // due at every cycle
    module->Cycle(Context::background());
  }
};

// The registrations are copied into the function, so the table does not depend on the caller's
// list staying alive.
ProbeTable tableOf(std::vector<ProbeRegistration> regs) {
  return [regs](const ProbeDeps&) { return regs; };
}

TEST(Module, LogsOnlyChangesToWarnOrCritAndRecoveriesFromThem) {
  struct Case {
    std::deque<Status> script;
    std::vector<std::string> want;
  };
  // In the first row the second crit is silent because nothing changed. In the second, the final
  // OK follows unknown rather than warn, so it does not count as a recovery.
  const Case cases[] = {
      {{Status::OK, Status::Warn, Status::Crit, Status::Crit, Status::OK},
       {"WARN sonde p warn check=p status=warn", "WARN sonde p crit check=p status=crit",
        "INFO rétabli : sonde p ok check=p"}},
      {{Status::Warn, Status::Unknown, Status::OK}, {"WARN sonde p warn check=p status=warn"}},
      {{Status::OK, Status::OK, Status::Unknown}, {}},
  };
  for (const auto& c : cases) {
    Config cfg;
    // With 1 the scripted crit comes through at its first appearance; a higher count would turn it
    // into warn and alter the expected lines.
    cfg.Hysteresis = 1;
    auto probe = std::make_shared<ScriptedProbe>("p", c.script);
    Harness h(cfg, tableOf({{probe, nullptr}}));
    for (size_t i = 0; i < c.script.size(); ++i) h.cycle();
    EXPECT_EQ(h.changes(), c.want);
  }
}

TEST(Module, RememberedChecksAreNotLoggedAgain) {
  Config cfg;
  cfg.Hysteresis = 1;
  auto probe = std::make_shared<ScriptedProbe>("p", std::deque<Status>{Status::Warn});
  Harness h(cfg, tableOf({{probe, nullptr}}));
  h.module->Cycle(Context::background());  // runs: 30 s default interval from here
  // Later cycles see the remembered check with its old time stamp.
  h.module->now = [] { return Instant::now() + 1min; };
  h.module->Cycle(Context::background());
  h.module->Cycle(Context::background());
  // One run in three cycles: moving the module's now a minute ahead, past the 30 s interval, does
  // not make the probe due. The later cycles must add neither a record nor a second report entry.
  EXPECT_EQ(probe->runs, 1);
  EXPECT_EQ(h.changes().size(), 1u);
  EXPECT_EQ(h.module->Report().size(), 1u);
}

TEST(Module, DisabledAndUnavailableProbesAreNotRegistered) {
  Config cfg;
  cfg.Disabled = {" cpu ", ""};
  auto cpu = std::make_shared<ScriptedProbe>("cpu", std::deque<Status>{Status::OK});
  auto veeam = std::make_shared<ScriptedProbe>("backup:veeam", std::deque<Status>{Status::OK});
  auto mem = std::make_shared<ScriptedProbe>("mem", std::deque<Status>{Status::OK});
  // The second member tells whether the probe's service is present; nullptr registers the probe
  // without asking. " cpu " in the config still matches because patterns are trimmed.
  Harness h(cfg, tableOf({{cpu, nullptr}, {veeam, [] { return false; }}, {mem, nullptr}}));
  ASSERT_EQ(h.module->runner()->Probes().size(), 1u);
  EXPECT_EQ(h.module->runner()->Probes()[0]->ID(), "mem");

  auto records = h.sink->records();
  // Registering mem leaves no record, so just the two skipped probes appear, in table order.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].msg, "sonde débrayée par configuration");
  EXPECT_EQ(records[0].attrs[0].value, "cpu");
  EXPECT_EQ(records[1].level, Level::Debug);
  EXPECT_EQ(records[1].msg, "service absent, sonde non enregistrée");
  EXPECT_EQ(records[1].attrs[0].value, "backup:veeam");

  // Dropping the pattern later does not bring the probe back.
  h.module->runner()->Filter = std::make_shared<const Filter>(NewFilter({}));
  for (const auto& c : h.module->Cycle(Context::background())) EXPECT_NE(c.ID, "cpu");
  EXPECT_EQ(cpu->runs, 0);
}

TEST(Module, EffectiveBoundsJoinTheCheckDetails) {
  Config cfg;
  cfg.Thresholds = {{"lvl", {80.5, std::nullopt}}};
  // The probe takes the store from the dependencies, so it judges by the rules in cfg and not just
  // its built-in bounds.
  Harness h(cfg, [](const ProbeDeps& d) {
    return std::vector<ProbeRegistration>{{std::make_shared<LevelProbe>(d.thr), nullptr}};
  });
  auto checks = h.module->Cycle(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  ASSERT_TRUE(checks[0].Detail);
  // warn comes from the rule (80.5) and crit from the probe's default (90), since the rule leaves
  // crit unset. The probe's own detail stays beside them.
  EXPECT_EQ(*checks[0].Detail, (DetailMap{{"crit", "90"}, {"own", "x"}, {"warn", "80.5"}}));
}

TEST(Module, InvalidRulesAreLoggedAndKept) {
  Config cfg;
  // Each rule earns one warning: cpu has warn above crit, mem has no bounds.
  cfg.Thresholds = {{"cpu", {95.0, 90.0}}, {"mem", {}}};
  Harness h(cfg, tableOf({}));
  auto records = h.sink->records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, Level::Warn);
    EXPECT_EQ(r.msg, "seuil ignoré");
    EXPECT_EQ(r.attrs[1].key, "module");
    EXPECT_EQ(r.attrs[1].value, "monitoring");
  }
  EXPECT_EQ(records[0].attrs[0].value,
            "thresholds for \"cpu\": warn (95.0) above crit (90.0), warn will never be reached");
  EXPECT_EQ(h.module->thresholds()->Rules().size(), 2u);
}

TEST(Module, SummaryIsTheWorstStatus) {
  Config cfg;
  EXPECT_EQ(Harness(cfg, tableOf({})).module->Summary(), Status::OK);
  auto a = std::make_shared<ScriptedProbe>("a", std::deque<Status>{Status::OK});
  auto b = std::make_shared<ScriptedProbe>("b", std::deque<Status>{Status::Unknown});
  Harness h(cfg, tableOf({{a, nullptr}, {b, nullptr}}));
  h.module->Cycle(Context::background());
  // Unknown outranks OK, whereas a module without probes sums up as OK.
  EXPECT_EQ(h.module->Summary(), Status::Unknown);
}

TEST(Module, ZeroHysteresisReportsCritAtOnce) {
  Config cfg;
  cfg.Hysteresis = 0;
  auto p = std::make_shared<ScriptedProbe>("p", std::deque<Status>{Status::Crit});
  Harness h(cfg, tableOf({{p, nullptr}}));
  // A count of 0 acts like 1, so the very first crit is not lowered.
  EXPECT_EQ(h.module->Cycle(Context::background())[0].status, Status::Crit);
}

}  // namespace
}  // namespace korvid::monitor
