/*
 * Tests the CPU probe at two depths. Some tests hand judgeCPU a literal pair of samples and check
 * the single result, with no waiting involved. Others go through probeOver, which puts a scripted
 * sampler behind newCPUProbe, so that the wait between samples, cancellation and sampling errors
 * can be played out and the reads counted. Percentages come from the difference between the two
 * samples; idle is contained in kernel, so the total is kernel plus user.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "probes/cpu.h"
#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;
using platform::SystemTimes;

// Answers the probe's samples in order and counts the calls.
struct ScriptedSamples {
  // Running past the last answer throws from at(), so a probe that samples more often than
  // scripted fails the test.
  std::vector<Result<SystemTimes>> answers;
  int calls = 0;
};

// The whole probe, reading scripted samples window apart.
monitor::ProbePtr probeOver(ScriptedSamples& s, Duration window = 1ms,
                            monitor::ThresholdsPtr thr = nullptr) {
  CPUReading reading;
  // The sampler holds a reference to s, so s has to outlive the probe; this is also what lets a
  // test read s.calls after Check.
  reading.sample = [&s]() { return s.answers.at(static_cast<size_t>(s.calls++)); };
  reading.window = window;
  return newCPUProbe(monitor::ProbeDeps{thr, nullptr, Logger()}, reading);
}

TEST(CPUProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newCPUProbe(monitor::ProbeDeps{}), "cpu", "cpu", 30s));
  EXPECT_EQ(CPUReading{}.window, Duration(500ms));
  EXPECT_EQ(cpuBounds().WarnPct, 90);
  EXPECT_EQ(cpuBounds().CritPct, 98);
}

TEST(CPUProbe, BusyShareOfTheWindow) {
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    SystemTimes first, second;
    double busy;
    Status status;
  };
  // Fields are idle, kernel, user. In the wrapping row idle and kernel go from max - 9 to 40,
  // which unsigned subtraction turns into 50; user adds 50, so 50 idle out of 100 gives 50 %.
  const Case cases[] = {
      // kernel includes idle: 58 idle out of 80 kernel + 20 user.
      {"typical", {1000, 5000, 3000}, {1058, 5080, 3020}, 42.00000000000001, Status::OK},
      {"just below warn", {0, 0, 0}, {11, 60, 40}, 89, Status::OK},
      {"warn bound is inclusive", {0, 0, 0}, {10, 60, 40}, 90, Status::Warn},
      {"crit bound is inclusive", {0, 0, 0}, {2, 60, 40}, 98, Status::Crit},
      {"no upper clamp needed at full load", {0, 0, 0}, {0, 60, 40}, 100, Status::Crit},
      {"idle past the total is 0, not negative", {0, 0, 0}, {150, 60, 40}, 0, Status::OK},
      {"counters that wrap", {max - 9, max - 9, 7}, {40, 40, 57}, 50, Status::OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checks = judgeCPU(CPUFacts{c.first, c.second, 1ms}, cpuBounds());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "cpu");
    EXPECT_EQ(checks[0].Type, "cpu");
    EXPECT_EQ(checks[0].status, c.status);
    EXPECT_DOUBLE_EQ(checks[0].Value, c.busy);
    EXPECT_EQ(checks[0].Unit, "%");
  }
}

TEST(CPUProbe, ReadsTwoSamplesOneWindowApart) {
  ScriptedSamples s{{SystemTimes{1000, 5000, 3000}, SystemTimes{1058, 5080, 3020}}};
  auto checks = probeOver(s)->Check(Context::background());
  EXPECT_EQ(s.calls, 2);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, Status::OK);
  EXPECT_DOUBLE_EQ(checks[0].Value, 42.00000000000001);
}

TEST(CPUProbe, MessageNamesTheWindowUsed) {
  // The 2ms window differs from both the 500ms default and the helper's 1ms, so the text matches
  // only if the window is taken from the facts.
  auto checks =
      judgeCPU(CPUFacts{SystemTimes{1000, 5000, 3000}, SystemTimes{1058, 5080, 3020}, 2ms}, cpuBounds());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Msg, "CPU : 42 % occupé (fenêtre de 2ms)");
}

TEST(CPUProbe, IdenticalSamplesAreANullInterval) {
  // Idle moving alone still leaves no kernel or user time to divide by.
  for (SystemTimes second : {SystemTimes{7, 9, 3}, SystemTimes{8, 9, 3}}) {
    auto checks = judgeCPU(CPUFacts{SystemTimes{7, 9, 3}, second, 1ms}, cpuBounds());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "cpu");
    EXPECT_EQ(checks[0].status, Status::Unknown);
    EXPECT_EQ(checks[0].Msg, "intervalle de mesure nul");
    EXPECT_EQ(checks[0].Value, 0);
  }
}

TEST(CPUProbe, ContextEndingDuringTheWindowStopsBeforeTheSecondSample) {
  // The window is far longer than the test: only the context can end the wait.
  auto canceled = Context::withCancel(Context::background());
  // Cancelled before Check even starts, yet one call is expected below: the context cuts the wait
  // short, not the first sample.
  canceled->cancel();
  struct Case {
    ContextPtr ctx;
    const char* msg;
  };
  const Case cases[] = {
      {canceled, "mesure interrompue : context canceled"},
      {Context::withTimeout(Context::background(), 1ms),
       "mesure interrompue : context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    // A second answer is scripted although it must not be read: a probe that went on would show
    // two calls instead of throwing out of at().
    ScriptedSamples s{{SystemTimes{0, 0, 0}, SystemTimes{10, 50, 50}}};
    auto checks = probeOver(s, 1h)->Check(c.ctx);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "cpu");
    EXPECT_EQ(checks[0].Type, "cpu");
    EXPECT_EQ(checks[0].status, Status::Unknown);
    EXPECT_EQ(checks[0].Msg, c.msg);
    EXPECT_EQ(s.calls, 1);
  }
}

TEST(CPUProbe, FailedSampleIsUnknown) {
  const Error denied = Error::New("Accès refusé.");
  struct Case {
    const char* name;
    std::vector<Result<SystemTimes>> answers;
    int calls;
  };
  const Case cases[] = {
      {"first sample", {denied}, 1},
      {"second sample", {SystemTimes{0, 0, 0}, denied}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSamples s{c.answers};
    auto checks = probeOver(s)->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "cpu");
    EXPECT_EQ(checks[0].status, Status::Unknown);
    EXPECT_EQ(checks[0].Msg, "GetSystemTimes : Accès refusé.");
    EXPECT_EQ(s.calls, c.calls);
  }
}

TEST(CPUProbe, JudgesWithItsOwnBoundsUnlessARuleNamesTheCheck) {
  const CPUFacts busy42{SystemTimes{0, 0, 0}, SystemTimes{58, 80, 20}, 1ms};
  // The store's only rule matches mem:*, so cpu falls back to 30/40 and 42 % is critical; the
  // usual 90/98 would give OK.
  Bounds own{30, 40, monitor::NewThresholds({{"mem:*", {50.0, 60.0}}})};
  auto checks = judgeCPU(busy42, own);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, Status::Crit);
  // After the judgement the store reports 30/40 for cpu, though it was built without a rule for
  // it.
  auto used = monitor::Effective(own.Thr, "cpu");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->Warn, 30);
  EXPECT_EQ(used->Crit, 40);

  // The store the module hands the probe reaches its judgement.
  ScriptedSamples again{{busy42.first, busy42.second}};
  // The rule sets no warn bound and a crit bound of 45, which 42 % does not reach.
  auto q = probeOver(again, 1ms, monitor::NewThresholds({{"cpu", {std::nullopt, 45.0}}}));
  EXPECT_EQ(q->Check(Context::background())[0].status, Status::OK);
}

}  // namespace
}  // namespace korvid::probes
