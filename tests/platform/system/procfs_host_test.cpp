/*
 * Checks parseProcStat and parseMeminfo on fixed texts, without reading the machine. The first
 * turns the ticks of the aggregate cpu line into idle, kernel and user times in units of 100 ns,
 * for a given clock rate; the second turns kB counters into bytes, a load in percent and what is
 * left of the commit limit. Both return either a reading or an error whose text begins with the
 * path of the file concerned, so a test asserts ok() before it looks at a value.
 */
#include <gtest/gtest.h>

#include "platform/system/procfs_host.h"

namespace korvid::platform {
namespace {

// 64 bits wide, so that products such as 20'000'000 * KiB, about 2·10^10, do not overflow 32 bits.
constexpr uint64_t KiB = 1024;

TEST(ProcStat, FirstCpuLineInHundredNanoseconds) {
  // The cpu0 and cpu1 lines add up to the first one, so a parser that summed every cpu line would
  // return exactly twice the expected times.
  const char* text =
      "cpu  10 2 30 400 5 6 7 8 9 1\n"
      "cpu0 1 1 1 1 1 1 1 1 0 0\n"
      "cpu1 9 1 29 399 4 5 6 7 9 1\n"
      "intr 12345 0 0\n"
      "ctxt 99\n";
  auto t = parseProcStat(text, 100);
  ASSERT_TRUE(t.ok()) << t.error().text();
  // At 100 ticks a second one tick is 100 000 units of 100 ns.
  EXPECT_EQ(t->idle, (400u + 5) * 100'000);                  // idle + iowait
  // Kernel time includes idle time, as GetSystemTimes counts it. Busy time is therefore kernel +
  // user - idle: here 456 + 12 - 405 = 63 ticks.
  EXPECT_EQ(t->kernel, (30u + 6 + 7 + 8 + 405) * 100'000);  // system irq softirq steal + idle
  EXPECT_EQ(t->user, (10u + 2) * 100'000);                   // user + nice; guest is inside user
}

TEST(ProcStat, ShortLinesAndOtherClockRates) {
  // Kernels before iowait stop after idle.
  auto t = parseProcStat("cpu 1 2 3 4\n", 250);
  ASSERT_TRUE(t.ok()) << t.error().text();
  // At 250 ticks a second one tick is 10^7 / 250 = 40 000 units. The absent counters count as 0.
  EXPECT_EQ(t->idle, 4u * 40'000);
  EXPECT_EQ(t->kernel, (3u + 4) * 40'000);
  EXPECT_EQ(t->user, 3u * 40'000);
}

TEST(ProcStat, LargeCountersDoNotOverflow) {
  // 4·10^12 ticks times 10^7 would pass 2^64; the result itself fits easily.
  auto t = parseProcStat("cpu 0 0 0 4000000000000 0 0 0 0\n", 100);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->idle, 400'000'000'000'000'000u);
  // A rate that does not divide 10^7 keeps the fraction of the last second.
  t = parseProcStat("cpu 0 0 0 4000000000000 0 0 0 0\n", 3);
  ASSERT_TRUE(t.ok()) << t.error().text();
  // 4·10^12 ticks at 3 a second are 1 333 333 333 333 whole seconds and one tick, worth 3 333 333
  // units; dropping that tick would leave seven zeros at the end. The value is also above the
  // signed 64-bit maximum, about 9.2·10^18.
  EXPECT_EQ(t->idle, 13'333'333'333'333'333'333u);  // 4·10^19 / 3, rounded down
}

TEST(ProcStat, AggregateLineFoundWhateverItsBlanksAndPlace) {
  // The name must match whole: taking cpux or cpu0 for the aggregate line would read the nines.
  const char* texts[] = {
      "  cpu 1 2 3 4\n",
      "cpu\t1\t2\t3\t4",  // tabs, and no line end after the last line
      "cpux 9 9 9 9\n\ncpu0 9 9 9 9\ncpu 1 2 3 4\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto t = parseProcStat(text, 100);
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_EQ(t->user, 3u * 100'000);
    EXPECT_EQ(t->idle, 4u * 100'000);
  }
}

TEST(ProcStat, Malformed) {
  struct Case {
    const char* text;
    long hz;
  };
  // Fewer than four counters, or one that is not a plain number, fail the reading instead of
  // counting as 0. A clock rate of 0 is an error too, as ticks cannot be converted with it.
  const Case cases[] = {
      {"cpu0 1 2 3 4\nintr 1\n", 100},  // no aggregate line
      {"", 100},
      {"cpu 1 2 3\n", 100},
      {"cpu 1 2 x 4\n", 100},
      {"cpu 1 2 -3 4\n", 100},
      {"cpu 1 2 3 4\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseProcStat(c.text, c.hz);
    ASSERT_FALSE(t.ok());
    // rfind from position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(t.error().text().rfind("/proc/stat : ", 0), 0u) << t.error().text();
  }
}

// The static string keeps the text alive after the return. Each call overwrites it, so a pointer
// from one call must not be used after the next.
const char* meminfo(const char* committed) {
  static std::string text;
  text = std::string(
             "MemTotal:       16000000 kB\n"
             "MemFree:         1000000 kB\n"
             "MemAvailable:    4100000 kB\n"
             "Buffers:          200000 kB\n"
             "HugePages_Total:       0\n"
             "CommitLimit:    20000000 kB\n"
             "Committed_AS:   ") +
         committed + " kB\nVmallocTotal:   34359738367 kB\n";
  return text.c_str();
}

TEST(Meminfo, PhysicalAndCommit) {
  auto m = parseMeminfo(meminfo("5000000"));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->TotalPhys, 16'000'000 * KiB);
  // Available memory comes from MemAvailable, not MemFree, which would give 6 % free and a load of
  // 94 below.
  EXPECT_EQ(m->AvailPhys, 4'100'000 * KiB);
  EXPECT_EQ(m->MemoryLoad, 75u);  // 25.6 % free, truncated to 25
  EXPECT_EQ(m->TotalPageFile, 20'000'000 * KiB);
  EXPECT_EQ(m->AvailPageFile, 15'000'000 * KiB);
  EXPECT_EQ(m->TotalVirtual, 0u);
}

TEST(Meminfo, OvercommitLeavesNothingRatherThanWrapping) {
  // Committed memory can pass the limit when the kernel overcommits. Unsigned, 20 000 000 - 31 000
  // 000 would wrap to a huge amount left; 20 000 000 is the edge, where the difference is just 0.
  for (const char* committed : {"20000000", "31000000"}) {
    SCOPED_TRACE(committed);
    auto m = parseMeminfo(meminfo(committed));
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->TotalPageFile, 20'000'000 * KiB);
    EXPECT_EQ(m->AvailPageFile, 0u);
  }
}

TEST(Meminfo, MemoryLoadBounds) {
  struct Case {
    const char* text;
    uint32_t load;
  };
  // The free share is truncated before it is taken from 100: 9 of 1000 kB is 0.9 %, so 0, and the
  // load reads 100 although a little is left.
  const Case cases[] = {
      {"MemTotal: 1000 kB\nMemAvailable: 1000 kB\nCommitLimit: 1 kB\nCommitted_AS: 0 kB\n", 0},
      {"MemTotal: 1000 kB\nMemAvailable: 0 kB\nCommitLimit: 1 kB\nCommitted_AS: 0 kB\n", 100},
      {"MemTotal: 1000 kB\nMemAvailable: 9 kB\nCommitLimit: 1 kB\nCommitted_AS: 0 kB\n", 100},
      // More available than total is a counter anomaly, not a negative load.
      {"MemTotal: 1000 kB\nMemAvailable: 1200 kB\nCommitLimit: 1 kB\nCommitted_AS: 0 kB\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = parseMeminfo(c.text);
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(m->MemoryLoad, c.load);
  }
}

TEST(Meminfo, RepeatedAndLookalikeCounters) {
  // The last readable line of a counter counts; a longer name is another counter.
  auto m = parseMeminfo(
      "MemTotalX: 5 kB\nMemTotal: 1000 kB\nMemAvailable: 100 kB\nMemAvailable: x kB\n"
      "CommitLimit: 1 kB\nCommitLimit: 2 kB\nCommitted_AS: 0 kB");
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->TotalPhys, 1000 * KiB);
  EXPECT_EQ(m->AvailPhys, 100 * KiB);
  EXPECT_EQ(m->TotalPageFile, 2 * KiB);
}

TEST(Meminfo, MissingOrEmptyCounters) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A MemTotal of 0 is refused because the load is a share of it. When several counters are
  // absent, as in the empty text, the error names MemTotal.
  const Case cases[] = {
      {"MemTotal: 1000 kB\nCommitLimit: 1 kB\nCommitted_AS: 0 kB\n",
       "/proc/meminfo : MemAvailable absent"},
      {"MemTotal: 1000 kB\nMemAvailable: 9 kB\nCommitted_AS: 0 kB\n",
       "/proc/meminfo : CommitLimit absent"},
      {"MemTotal: 0 kB\nMemAvailable: 0 kB\nCommitLimit: 1 kB\nCommitted_AS: 0 kB\n",
       "/proc/meminfo : MemTotal nul"},
      {"", "/proc/meminfo : MemTotal absent"},
  };
  for (const auto& c : cases) {
    auto m = parseMeminfo(c.text);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().text(), c.error);
  }
}

}  // namespace
}  // namespace korvid::platform
