/*
 * Runs the memory probe over scripted MemoryStatus values, either whole through Check or only its
 * judging step through judgeMem with explicit bounds. Both ways give a list with physical memory
 * first and commit second, or fewer checks when there is nothing to judge. The expected
 * identifiers matter as much as the texts, because threshold rules are looked up by them.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "probes/mem.h"
#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;
using platform::MemoryStatus;

constexpr uint64_t GiB = 1024ull * 1024 * 1024;

// The whole probe, reading a scripted answer.
monitor::ProbePtr probeReading(Result<MemoryStatus> answer, int* calls = nullptr,
                               monitor::ThresholdsPtr thr = nullptr) {
  // The answer is captured by value and outlives this call, but calls stays a plain pointer, so
  // the counter must live as long as the probe is used.
  MemReading reading;
  reading.read = [answer, calls]() {
    if (calls) ++*calls;
    return answer;
  };
  return newMemProbe(monitor::ProbeDeps{thr, nullptr, Logger()}, reading);
}

// The load is passed on its own and is not derived from the byte counts, so a case can set the
// physical percentage without keeping the bytes in step.
MemoryStatus status(uint32_t load, uint64_t totalPhys, uint64_t availPhys, uint64_t totalPage,
                    uint64_t availPage) {
  MemoryStatus m;
  m.MemoryLoad = load;
  m.TotalPhys = totalPhys;
  m.AvailPhys = availPhys;
  m.TotalPageFile = totalPage;
  m.AvailPageFile = availPage;
  return m;
}

TEST(MemProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newMemProbe(monitor::ProbeDeps{}), "mem", "mem", 30s));
  EXPECT_EQ(memBounds().WarnPct, 85);
  EXPECT_EQ(memBounds().CritPct, 95);
}

TEST(MemProbe, PhysicalThenCommit) {
  int calls = 0;
  // Physical takes its 75 from the load field. Commit has no such field and is worked out: 24 - 18
  // = 6 GiB used of 24, which is 25 %.
  auto checks = probeReading(status(75, 16 * GiB, 4 * GiB, 24 * GiB, 18 * GiB), &calls)
                    ->Check(Context::background());
  // One read feeds both checks, so their figures belong to the same moment.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(checks.size(), 2u);

  EXPECT_EQ(checks[0].ID, "mem:physical");
  EXPECT_EQ(checks[0].Type, "mem");
  EXPECT_EQ(checks[0].status, Status::OK);
  EXPECT_EQ(checks[0].Value, 75);
  EXPECT_EQ(checks[0].Unit, "%");
  EXPECT_EQ(checks[0].Msg, "mémoire physique : 75 % utilisée (4.0 Go libres sur 16.0 Go)");

  EXPECT_EQ(checks[1].ID, "mem:commit");
  EXPECT_EQ(checks[1].Type, "mem");
  EXPECT_EQ(checks[1].status, Status::OK);
  EXPECT_EQ(checks[1].Value, 25);
  EXPECT_EQ(checks[1].Unit, "%");
  EXPECT_EQ(checks[1].Msg,
            "commit : 25 % utilisé (18.0 Go libres sur 24.0 Go, physique + pagefile)");
}

TEST(MemProbe, DefaultBoundsAreInclusive) {
  struct Case {
    uint32_t load;
    uint64_t commitAvailOf1000;
    Status physical, commit;
  };
  // With 160 of 1000 available, 840 are used and commit is at 84 %, one point under the warning
  // bound. The physical bytes stay at 500 of 1000 in each row, so the physical status can only
  // follow the load.
  const Case cases[] = {
      {84, 160, Status::OK, Status::OK},      // commit 84 %
      {85, 150, Status::Warn, Status::Warn},  // commit 85 %
      {95, 50, Status::Crit, Status::Crit},   // commit 95 %
      {0, 1000, Status::OK, Status::OK},
      {100, 0, Status::Crit, Status::Crit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    auto checks = judgeMem(status(c.load, 1000, 500, 1000, c.commitAvailOf1000), memBounds());
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].status, c.physical);
    EXPECT_EQ(checks[1].status, c.commit);
  }
}

TEST(MemProbe, RuleForCommitLeavesPhysicalOnItsDefaults) {
  // Both resources stand at 70 %. That is past commit's own critical bound of 60 but under the
  // default warning of 85 that physical keeps.
  auto thr = monitor::NewThresholds({{"mem:commit", {50.0, 60.0}}});
  auto checks = probeReading(status(70, 1000, 300, 1000, 300), nullptr, thr)->Check(Context::background());
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].status, Status::OK);
  EXPECT_EQ(checks[1].status, Status::Crit);
  // The rules passed in name only mem:commit, yet the lookup for mem:physical must still find the
  // default pair.
  auto physical = monitor::Effective(thr, "mem:physical");
  auto commit = monitor::Effective(thr, "mem:commit");
  ASSERT_TRUE(physical && commit);
  EXPECT_EQ(std::make_pair(physical->Warn, physical->Crit), std::make_pair(85.0, 95.0));
  EXPECT_EQ(std::make_pair(commit->Warn, commit->Crit), std::make_pair(50.0, 60.0));
}

TEST(MemProbe, NoCommitLimitMeansNoCommitCheck) {
  // A total of 0 gives no percentage to compute, so the commit check is left out and not reported
  // as 0 %.
  auto checks = judgeMem(status(40, 8 * GiB, 5 * GiB, 0, 0), memBounds());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "mem:physical");
}

TEST(MemProbe, FailedReadIsOneUnknownMemCheck) {
  // Without a reading neither resource can be named, so the identifier falls back to the bare
  // probe name and the check carries no figure or unit.
  auto checks = probeReading(Error::New("Paramètre incorrect."))->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "mem");
  EXPECT_EQ(checks[0].Type, "mem");
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_EQ(checks[0].Msg, "GlobalMemoryStatusEx : Paramètre incorrect.");
  EXPECT_EQ(checks[0].Value, 0);
  EXPECT_EQ(checks[0].Unit, "");
}

}  // namespace
}  // namespace korvid::probes
