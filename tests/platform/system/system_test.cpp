// Real readings from the backend of this build: /proc on Linux, kernel32 on
// Windows (under Wine in the cross build).
#include <gtest/gtest.h>

#include "platform/system/system.h"
#include "probes/cpu.h"
#include "probes/mem.h"

namespace korvid {
namespace {

TEST(SystemReadings, ProcessorTimes) {
  auto t = platform::systemTimes();
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_GE(t->kernel, t->idle);
  EXPECT_GT(t->kernel + t->user, 0u);
}

TEST(SystemReadings, MemoryStatus) {
  auto m = platform::memoryStatus();
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_LE(m->MemoryLoad, 100u);
  EXPECT_GT(m->TotalPhys, 0u);
  EXPECT_LE(m->AvailPhys, m->TotalPhys);
  EXPECT_LE(m->AvailPageFile, m->TotalPageFile);
}

void expectPercentCheck(const monitor::Check& c, const std::string& id) {
  EXPECT_EQ(c.ID, id);
  EXPECT_NE(c.status, monitor::Status::Unknown) << c.Msg;
  EXPECT_GE(c.Value, 0) << c.Msg;
  EXPECT_LE(c.Value, 100) << c.Msg;
  EXPECT_EQ(c.Unit, "%");
}

TEST(SystemReadings, ProbesOnTheRealBackend) {
  probes::CPUReading reading;
  reading.window = 100ms;  // long enough for the tick counters to move
  auto cpuChecks = probes::newCPUProbe(monitor::ProbeDeps{}, reading)->Check(Context::background());
  ASSERT_EQ(cpuChecks.size(), 1u);
  expectPercentCheck(cpuChecks[0], "cpu");

  auto memChecks = probes::newMemProbe(monitor::ProbeDeps{})->Check(Context::background());
  ASSERT_EQ(memChecks.size(), 2u);
  expectPercentCheck(memChecks[0], "mem:physical");
  expectPercentCheck(memChecks[1], "mem:commit");
}

}  // namespace
}  // namespace korvid
