#include "monitor/trends.h"

#include <gtest/gtest.h>

namespace korvid::monitor {
namespace {

const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000, 3600);

Instant at(Duration d) { return kT0 + d; }

std::vector<TrendPoint> line(std::initializer_list<std::pair<Duration, double>> pts) {
  std::vector<TrendPoint> out;
  for (auto [d, v] : pts) out.push_back({at(d), v});
  return out;
}

TEST(TrendProject, LeastSquaresFromTheCurrentValue) {
  struct Case {
    const char* name;
    std::vector<TrendPoint> points;
    size_t minPoints;
    double current;
    std::optional<double> days;
  };
  const Case cases[] = {
      // One unit an hour: 24 units left last a day.
      {"steady fill", line({{0h, 27}, {1h, 26}, {2h, 25}, {3h, 24}}), 4, 24, 1.0},
      // The fitted pace (1.2 an hour), not the last step (2 an hour).
      {"noisy fill", line({{0h, 28}, {1h, 26}, {2h, 26}, {3h, 24}}), 4, 48, 48 / 1.2 / 24},
      {"from the value given, not the line", line({{0h, 27}, {1h, 26}, {2h, 25}, {3h, 24}}), 4, 12, 0.5},
      {"fewer points than asked", line({{0h, 27}, {1h, 26}, {2h, 25}}), 4, 24, std::nullopt},
      {"rising free space", line({{0h, 24}, {1h, 25}, {2h, 26}, {3h, 27}}), 4, 27, std::nullopt},
      {"flat", line({{0h, 5}, {1h, 5}, {2h, 5}, {3h, 5}}), 4, 5, std::nullopt},
      {"all at one instant", line({{1h, 9}, {1h, 8}, {1h, 7}, {1h, 6}}), 4, 6, std::nullopt},
      {"already full", line({{0h, 3}, {1h, 2}, {2h, 1}, {3h, 0}}), 4, 0, std::nullopt},
      {"no points at all", {}, 0, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = project(c.points, c.minPoints, c.current);
    ASSERT_EQ(got.has_value(), c.days.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.days, 1e-12);
    }
  }
}

TEST(TrendProject, NanosecondsCountInTheSpacing) {
  // Half a second between points: a second-rounded spacing would be zero.
  auto pts = line({{0ns, 10}, {500ms, 9}, {1s, 8}, {1500ms, 7}});
  auto days = project(pts, 4, 7);
  ASSERT_TRUE(days);
  EXPECT_NEAR(*days * 86400, 3.5, 1e-9);
}

TEST(TrendObserve, ShortHistoryNeedsFourPointsAndKeepsTheNewest) {
  Trends t(32);
  EXPECT_FALSE(t.Observe("disk:C:", at(0min), 1000));
  EXPECT_FALSE(t.Observe("disk:C:", at(1min), 990));
  EXPECT_FALSE(t.Observe("disk:C:", at(2min), 980));
  auto days = t.Observe("disk:C:", at(3min), 970);
  ASSERT_TRUE(days);
  EXPECT_NEAR(*days, 970.0 / 10 / (24 * 60), 1e-12);
  // Keys are separate histories.
  EXPECT_FALSE(t.Observe("disk:D:", at(3min), 970));
}

TEST(TrendObserve, ShortHistoryDropsTheOldestBeyondItsSize) {
  // Observation 1 lies far off the line of observations 2 to 33: kept, it would
  // bend the fit; dropped, the forecast is the line's own.
  Trends t(32);
  std::vector<TrendPoint> kept;
  t.Observe("k", at(0min), 1e9);
  std::optional<double> last;
  for (int i = 1; i <= 32; ++i) {
    double v = 10000 - 10.0 * i;
    kept.push_back({at(std::chrono::minutes(i)), v});
    last = t.Observe("k", at(std::chrono::minutes(i)), v);
  }
  ASSERT_TRUE(last);
  EXPECT_DOUBLE_EQ(*last, *project(kept, 4, kept.back().V));
}

TEST(TrendObserve, HourlyPointsNeedAFullHourBetweenThem) {
  Trends t(32);
  t.Observe("k", at(0min), 100);
  t.Observe("k", at(59min), 99);
  auto snap = t.HourlySnapshot();
  ASSERT_EQ(snap.hourly["k"].size(), 1u);
  EXPECT_TRUE(snap.changed);
  t.Observe("k", at(60min), 98);
  snap = t.HourlySnapshot();
  ASSERT_EQ(snap.hourly["k"].size(), 2u);
  EXPECT_EQ(snap.hourly["k"][1].T, at(60min));
  EXPECT_EQ(snap.hourly["k"][1].V, 98);
}

TEST(TrendObserve, HourlyHistoryKeepsSevenDays) {
  Trends t(32);
  t.Observe("k", at(0h), 100);
  t.Observe("k", at(7 * 24h), 90);  // exactly seven days after the first: kept
  EXPECT_EQ(t.HourlySnapshot().hourly["k"].size(), 2u);
  t.Observe("k", at(7 * 24h + 1h), 89);  // now the first is older than that
  auto h = t.HourlySnapshot().hourly["k"];
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].T, at(7 * 24h));
}

TEST(TrendObserve, HourlyHistoryNeedsSixPoints) {
  // Five kept hours and one new observation make six hourly points; the short
  // history holds one point and gives nothing on its own.
  for (int kept : {4, 5}) {
    SCOPED_TRACE(kept);
    Trends t(32);
    std::vector<TrendPoint> hours;
    for (int i = 0; i < kept; ++i) hours.push_back({at(std::chrono::hours(i)), 1000.0 - 10 * i});
    t.RestoreHourly({{"k", hours}});
    auto days = t.Observe("k", at(std::chrono::hours(kept)), 1000.0 - 10 * kept);
    EXPECT_EQ(days.has_value(), kept == 5);
  }
}

TEST(TrendObserve, TheNearerOfTheTwoForecastsWins) {
  // Hourly: 24 an hour from 3000, 2880 left, so 5 days. Recent minutes: one a
  // minute, so 2 days.
  Trends t(32);
  std::vector<TrendPoint> hours;
  for (int h = 5; h >= 1; --h) hours.push_back({at(-std::chrono::hours(h)), 2880.0 + 24 * h});
  t.RestoreHourly({{"k", hours}});
  t.Observe("k", at(-3min), 2883);
  t.Observe("k", at(-2min), 2882);
  t.Observe("k", at(-1min), 2881);
  auto days = t.Observe("k", at(0min), 2880);
  ASSERT_TRUE(days);
  EXPECT_NEAR(*days, 2.0, 1e-9);
  auto hourly = t.HourlySnapshot().hourly["k"];
  ASSERT_EQ(hourly.size(), 6u);
  EXPECT_NEAR(*project(hourly, 6, 2880), 5.0, 1e-9);
}

TEST(TrendRestore, KeepsTheNewest168AndLeavesTheChangeMarkAlone) {
  Trends t(32);
  std::vector<TrendPoint> many;
  for (int i = 0; i < 200; ++i) many.push_back({at(std::chrono::hours(i)), 1.0 * i});
  t.Observe("other", at(0h), 5);
  EXPECT_TRUE(t.HourlySnapshot().changed);
  t.RestoreHourly({{"k", many}});
  auto snap = t.HourlySnapshot();
  EXPECT_FALSE(snap.changed);
  ASSERT_EQ(snap.hourly["k"].size(), 168u);
  EXPECT_EQ(snap.hourly["k"].front().V, 32);
  EXPECT_EQ(snap.hourly["k"].back().V, 199);
  // Keys absent from what is restored keep their history.
  EXPECT_EQ(snap.hourly["other"].size(), 1u);
}

TEST(TrendRestore, PointsDatedAfterTheFirstNewObservationAreDropped) {
  // Six steady hours, then six points from a clock that ran a day ahead and
  // saw the volume filling fast. Kept, they would forecast saturation and
  // keep any new hour out until the wall clock passed them.
  Trends t(32);
  std::vector<TrendPoint> kept;
  for (int h = 6; h >= 1; --h) kept.push_back({at(-std::chrono::hours(h)), 1000});
  for (int h = 24; h < 30; ++h) kept.push_back({at(std::chrono::hours(h)), 1000.0 - 150 * (h - 23)});
  t.RestoreHourly({{"k", kept}, {"other", kept}});

  EXPECT_FALSE(t.Observe("k", at(0h), 1000));
  auto hourly = t.HourlySnapshot().hourly;
  ASSERT_EQ(hourly["k"].size(), 7u);
  EXPECT_EQ(hourly["k"].back().T, at(0h));
  // The next hour is taken as usual.
  t.Observe("k", at(1h), 1000);
  EXPECT_EQ(t.HourlySnapshot().hourly["k"].size(), 8u);
  // A key not observed yet keeps what was restored.
  EXPECT_EQ(hourly["other"].size(), 12u);
}

TEST(TrendSnapshot, ReportsAChangeOnceThenNone) {
  Trends t(32);
  t.Observe("k", at(0h), 5);
  EXPECT_TRUE(t.HourlySnapshot().changed);
  EXPECT_FALSE(t.HourlySnapshot().changed);
  t.Observe("k", at(1min), 5);  // no new hourly point
  EXPECT_FALSE(t.HourlySnapshot().changed);
}

TEST(TrendPointJson, TimeWithZoneAndValueRoundTrip) {
  TrendHistory h{{"disk:C:", {{Instant::fromUnixNanos(1741385700'123456789, 3600), 5.25e10}}}};
  auto text = encodeJson(h);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"disk:C:":[{"t":"2025-03-07T23:15:00.123456789+01:00","v":52500000000}]})");
  auto j = parseJson(*text);
  ASSERT_TRUE(j.ok());
  TrendHistory back;
  ASSERT_FALSE(korvid::readJson(*j, back));
  ASSERT_EQ(back["disk:C:"].size(), 1u);
  EXPECT_EQ(back["disk:C:"][0].T, h["disk:C:"][0].T);
  EXPECT_EQ(back["disk:C:"][0].T.offsetSeconds(), 3600);
  EXPECT_EQ(back["disk:C:"][0].V, 5.25e10);
  // A point of the wrong shape fails the whole section.
  auto bad = parseJson(R"({"disk:C:":[{"t":5,"v":1}]})");
  ASSERT_TRUE(bad.ok());
  EXPECT_TRUE(korvid::readJson(*bad, back));
}

}  // namespace
}  // namespace korvid::monitor
