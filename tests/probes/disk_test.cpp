/*
 * Drives the disk probe from literal facts: Machine holds the volumes, the clock and a
 * cancellation hook, and turns them into the callbacks the probe reads through. Fullness and
 * forecast wording are tested directly on judgeVolume; other tests run Check, moving the machine's
 * clock and free space between runs so that a history builds up and a forecast follows. Tests of
 * kept history add a state file in a scratch directory. A probe restores its trends as it is made,
 * so the state has to be flushed before the next probe is built from it.
 */
#include "probes/disk.h"

#include <gtest/gtest.h>

#include <map>

#include "support/probe_identity.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using monitor::Status;
using platform::DiskSpace;
using platform::DriveKind;
using platform::Volume;

constexpr uint64_t GiB = uint64_t(1) << 30;
const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);

// A machine's volumes as literal facts: kind and space per name.
struct Machine {
  struct Disk {
    DriveKind kind = DriveKind::Fixed;
    Result<DiskSpace> space = DiskSpace{};
  };
  std::vector<std::pair<std::string, Disk>> disks;
  Result<bool> listing = true;  // an error makes the listing fail
  std::vector<std::string> spaceAsked;
  // Called before the kind is answered, which lets a test cancel the context in the middle of a
  // run.
  std::function<void(const std::string&)> onKind;
  Instant now = kT0;

  // The callbacks hold this, so the machine must stay in place while the probe is in use. In
  // return, a change to disks or now between two runs is seen by the same probe.
  DiskReading reading() {
    DiskReading f;
    f.listCall = "GetLogicalDrives";
    f.volumes = [this]() -> Result<std::vector<Volume>> {
      if (!listing) return listing.error();
      std::vector<Volume> out;
      for (auto& [name, d] : disks) out.push_back({name, name + "\\"});
      return out;
    };
    f.kind = [this](const Volume& v) {
      if (onKind) onKind(v.name);
      return find(v.name).kind;
    };
    f.space = [this](const Volume& v) {
      // Recorded before the answer, so a volume whose space cannot be read counts as asked too.
      spaceAsked.push_back(v.name);
      return find(v.name).space;
    };
    f.now = [this] { return now; };
    return f;
  }
  // Returns a reference so that a test can change a disk in place between runs; an unknown name
  // throws rather than pass for an empty drive.
  Disk& find(const std::string& name) {
    for (auto& [n, d] : disks)
      if (n == name) return d;
    throw std::logic_error("no disk " + name);
  }
};

// The free figure fills both the first and the third field, so the tests hold whichever of the two
// the probe reads.
DiskSpace space(uint64_t free, uint64_t total) { return {free, total, free}; }

std::shared_ptr<DiskProbe> probeOver(Machine& m, state::StatePtr st = nullptr,
                                     monitor::ThresholdsPtr thr = nullptr) {
  return newDiskProbe(monitor::ProbeDeps{std::move(thr), std::move(st), Logger()}, m.reading());
}

TEST(DiskProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newDiskProbe(monitor::ProbeDeps{}), "disk", "disk", 60s));
  EXPECT_EQ(diskBounds().WarnPct, 80);
  EXPECT_EQ(diskBounds().CritPct, 90);
  EXPECT_EQ(defaults::kDiskForecastWarnDays, 7);
}

TEST(DiskJudgement, FullnessAndForecast) {
  struct Case {
    const char* name;
    uint64_t free, total;
    std::optional<double> days;
    Status status;
    std::string msg;
    // Without a value the check must carry no Detail at all, not an empty map.
    std::optional<std::string> eta;
  };
  // At 50 % used the fullness alone is OK, so a Warn in those rows comes from the forecast. With 5
  // GiB free the volume is already Crit at 95 %, and the forecast must not lower that to Warn.
  const Case cases[] = {
      {"below warn", 201, 1000, std::nullopt, Status::OK, "C: : 79.9 % utilisé (201 o libres sur 1000 o)", {}},
      {"warn bound is inclusive", 20 * GiB, 100 * GiB, std::nullopt, Status::Warn,
       "C: : 80.0 % utilisé (20.0 Go libres sur 100.0 Go)", {}},
      {"crit bound is inclusive", 10 * GiB, 100 * GiB, std::nullopt, Status::Crit,
       "C: : 90.0 % utilisé (10.0 Go libres sur 100.0 Go)", {}},
      {"forecast within the horizon raises ok to warn", 50 * GiB, 100 * GiB, 3.2, Status::Warn,
       "C: : 50.0 % utilisé (50.0 Go libres sur 100.0 Go) — saturation prévue dans 3.2 jour(s)", "3.2 jour(s)"},
      {"below a day the message counts hours, the detail days", 50 * GiB, 100 * GiB, 0.5, Status::Warn,
       "C: : 50.0 % utilisé (50.0 Go libres sur 100.0 Go) — saturation prévue dans 12 heure(s)", "0.5 jour(s)"},
      {"exactly the horizon", 50 * GiB, 100 * GiB, 7.0, Status::Warn,
       "C: : 50.0 % utilisé (50.0 Go libres sur 100.0 Go) — saturation prévue dans 7.0 jour(s)", "7.0 jour(s)"},
      {"just beyond the horizon", 50 * GiB, 100 * GiB, 7.05, Status::OK,
       "C: : 50.0 % utilisé (50.0 Go libres sur 100.0 Go)", {}},
      {"crit stays crit with a forecast", 5 * GiB, 100 * GiB, 1.5, Status::Crit,
       "C: : 95.0 % utilisé (5.0 Go libres sur 100.0 Go) — saturation prévue dans 1.5 jour(s)", "1.5 jour(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeReading v{"C:", c.free, c.total};
    // Fullness is graded first, under the volume's own ID; judgeVolume takes that level and weighs
    // in the forecast.
    auto level = diskBounds().level("disk:C:", usedPercent(v));
    auto check = judgeVolume(v, level, c.days, defaults::kDiskForecastWarnDays);
    EXPECT_EQ(check.ID, "disk:C:");
    EXPECT_EQ(check.Type, "disk");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.Msg, c.msg);
    EXPECT_EQ(check.Unit, "%");
    EXPECT_DOUBLE_EQ(check.Value, usedPercent(v));
    if (c.eta) {
      ASSERT_TRUE(check.Detail);
      EXPECT_EQ(*check.Detail, (monitor::DetailMap{{"saturation_eta", *c.eta}}));
    } else {
      EXPECT_FALSE(check.Detail);
    }
  }
}

TEST(DiskProbe, OnlyFixedVolumesWithASizeInLetterOrder) {
  Machine m;
  m.disks = {{"A:", {DriveKind::Other, space(1, 2)}},
             {"C:", {DriveKind::Fixed, space(60 * GiB, 100 * GiB)}},
             {"D:", {DriveKind::Other, space(0, 700)}},  // optical
             {"E:", {DriveKind::Fixed, Error::New("périphérique non prêt")}},
             {"F:", {DriveKind::Fixed, space(0, 0)}},
             {"G:", {DriveKind::Fixed, space(10, 1000)}}};
  // E: cannot be read and F: has a size of 0, which leaves no total to divide by; both drop out
  // without a check of their own.
  auto checks = probeOver(m)->Check(Context::background());
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].ID, "disk:C:");
  EXPECT_EQ(checks[1].ID, "disk:G:");
  // The space of other kinds of drive is never asked for.
  EXPECT_EQ(m.spaceAsked, (std::vector<std::string>{"C:", "E:", "F:", "G:"}));
}

TEST(DiskProbe, FailuresAreUnknownChecksNamedDisk) {
  Machine listingFails;
  listingFails.listing = Error::New("accès refusé");
  Machine onlyOptical;
  onlyOptical.disks = {{"D:", {DriveKind::Other, space(0, 700)}}};
  Machine nothingReadable;
  nothingReadable.disks = {{"C:", {DriveKind::Fixed, Error::New("x")}}};
  struct Case {
    const char* name;
    Machine* m;
    std::string msg;
  } cases[] = {
      {"listing fails", &listingFails, "GetLogicalDrives : accès refusé"},
      {"no fixed volume", &onlyOptical, "aucun volume fixe exploitable"},
      {"no readable fixed volume", &nothingReadable, "aucun volume fixe exploitable"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checks = probeOver(*c.m)->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "disk");
    EXPECT_EQ(checks[0].Type, "disk");
    EXPECT_EQ(checks[0].status, Status::Unknown);
    EXPECT_EQ(checks[0].Msg, c.msg);
  }
}

TEST(DiskProbe, CancelledRunSkipsTheRemainingVolumes) {
  using korvid::testing::ScratchDir;
  ScratchDir dir;
  // A real state is opened so the test can see that a run without any usable volume writes no
  // trends section.
  auto st = state::OpenState(dir.path("korvid.json"));
  ASSERT_TRUE(st.ok());
  Machine m;
  m.disks = {{"A:", {DriveKind::Other, space(1, 2)}},
             {"C:", {DriveKind::Fixed, space(60 * GiB, 100 * GiB)}},
             {"D:", {DriveKind::Fixed, space(60 * GiB, 100 * GiB)}}};
  auto ctx = Context::withCancel(Context::background());
  // The budget runs out while the first letter is looked at, before any fixed drive.
  m.onKind = [&](const std::string& name) {
    if (name == "A:") ctx->cancel();
  };
  auto p = probeOver(m, *st);
  auto checks = p->Check(ctx);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Msg, "aucun volume fixe exploitable");
  EXPECT_TRUE(m.spaceAsked.empty());
  EXPECT_FALSE((*st)->raw(kDiskTrendsSection));

  // Cancelled after C: the run keeps C: and skips D:.
  m.onKind = [&](const std::string& name) {
    if (name == "C:") ctx->cancel();
  };
  // The hook captures ctx by reference, so it now cancels this new context; the first one has
  // already ended and would make the run skip C: too.
  ctx = Context::withCancel(Context::background());
  // C: is kept although the context ends while its kind is being asked: a volume once begun is
  // finished, and the next one is not started.
  checks = p->Check(ctx);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].ID, "disk:C:");
}

TEST(DiskProbe, TheRunsInstantIsReadAfterTheListingAndBeforeAnyVolume) {
  Machine m;
  m.disks = {{"C:", {DriveKind::Fixed, space(60 * GiB, 100 * GiB)}},
             {"D:", {DriveKind::Fixed, space(60 * GiB, 100 * GiB)}}};
  std::vector<std::string> calls;
  DiskReading r = m.reading();
  // Copied out before r.volumes is replaced; the new callback records the call and then runs this
  // original listing.
  auto list = r.volumes;
  r.volumes = [&, list] {
    calls.push_back("list");
    return list();
  };
  r.kind = [&](const Volume& v) {
    calls.push_back("kind " + v.name);
    return m.find(v.name).kind;
  };
  r.now = [&] {
    calls.push_back("now");
    return kT0;
  };
  auto facts = r(Context::background());
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(calls, (std::vector<std::string>{"list", "now", "kind C:", "kind D:"}));
  EXPECT_EQ(facts->at, kT0);
}

TEST(DiskProbe, RulesPerVolumeOverrideTheDefaults) {
  Machine m;
  m.disks = {{"C:", {DriveKind::Fixed, space(30 * GiB, 100 * GiB)}},
             {"D:", {DriveKind::Fixed, space(30 * GiB, 100 * GiB)}}};
  auto p = probeOver(m, nullptr, monitor::NewThresholds({{"disk:D:", monitor::Threshold{60, 65}}}));
  auto checks = p->Check(Context::background());
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].status, Status::OK);    // 70 % against 80/90
  EXPECT_EQ(checks[1].status, Status::Crit);  // 70 % against 60/65
}

TEST(DiskProbe, FallingFreeSpaceForecastsSaturation) {
  // Four runs a minute apart losing 1 GiB each: with 46 GiB left, 46 minutes.
  Machine m;
  m.disks = {{"C:", {DriveKind::Fixed, space(0, 100 * GiB)}}};
  auto p = probeOver(m);
  std::vector<monitor::Check> checks;
  for (int i = 0; i < 4; ++i) {
    // Free space goes 49, 48, 47, 46 GiB; a forecast is expected only with the fourth point.
    m.find("C:").space = space((49 - i) * GiB, 100 * GiB);
    m.now = kT0 + std::chrono::minutes(i);
    checks = p->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u);
    if (i < 3) {
      EXPECT_FALSE(checks[0].Detail) << i;
    }
  }
  // 54 % used is well under 80, so the warning is due to the forecast. The 46 minutes are about
  // 0.03 days, shown as 0.0, and about 0.77 hours, shown as 1.
  EXPECT_EQ(checks[0].status, Status::Warn);
  ASSERT_TRUE(checks[0].Detail);
  EXPECT_EQ(checks[0].Detail->at("saturation_eta"), "0.0 jour(s)");
  EXPECT_EQ(checks[0].Msg, "C: : 54.0 % utilisé (46.0 Go libres sur 100.0 Go) — saturation prévue dans 1 heure(s)");
}

TEST(DiskProbe, HourlyHistorySurvivesARestartThroughTheStateFile) {
  using korvid::testing::ScratchDir;
  ScratchDir dir;
  const std::string path = dir.path("korvid.json");
  Machine m;
  m.disks = {{"C:", {DriveKind::Fixed, space(0, 100 * GiB)}}};

  // Kept outside the block so that the restored points can be compared with it after the first
  // probe and state are gone.
  monitor::TrendHistory written;
  {
    auto st = state::OpenState(path);
    ASSERT_TRUE(st.ok());
    auto p = probeOver(m, *st);
    // Six hours losing 2 GiB an hour.
    for (int h = 0; h < 6; ++h) {
      // Free space runs 60, 58, 56, 54, 52, 50 GiB, one point per hour.
      m.find("C:").space = space((60 - 2 * h) * GiB, 100 * GiB);
      m.now = kT0 + std::chrono::hours(h);
      p->Check(Context::background());
    }
    // The history must be in the file by now: the second half opens the same path afresh.
    ASSERT_FALSE((*st)->Flush(true, kT0 + 6h));
    written = p->trends()->HourlySnapshot().hourly;
    ASSERT_EQ(written["disk:C:"].size(), 6u);
  }

  auto st = state::OpenState(path);
  ASSERT_TRUE(st.ok());
  // The probe restores the kept history as it is made.
  auto p = probeOver(m, *st);
  auto restored = p->trends()->HourlySnapshot();
  // Restoring adds no new hourly point, so the history does not count as changed.
  EXPECT_FALSE(restored.changed);
  ASSERT_EQ(restored.hourly["disk:C:"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(restored.hourly["disk:C:"][i].T, written["disk:C:"][i].T);
    EXPECT_EQ(restored.hourly["disk:C:"][i].V, written["disk:C:"][i].V);
  }
  // The first run after the restart already forecasts from the kept history:
  // 48 GiB left at 2 GiB an hour is a day.
  m.find("C:").space = space(48 * GiB, 100 * GiB);
  m.now = kT0 + 6h;
  auto checks = p->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  ASSERT_TRUE(checks[0].Detail);
  EXPECT_EQ(checks[0].Detail->at("saturation_eta"), "1.0 jour(s)");
  // A run without a new hourly point leaves the section alone.
  EXPECT_FALSE((*st)->Flush(true, kT0 + 6h));
  auto before = (*st)->raw(kDiskTrendsSection);
  // One minute on is still within the same hour as the last point.
  m.now = kT0 + 6h + 1min;
  p->Check(Context::background());
  EXPECT_EQ((*st)->raw(kDiskTrendsSection), before);
}

TEST(DiskProbe, UndecodableSectionLeavesTheHistoryEmpty) {
  using korvid::testing::ScratchDir;
  ScratchDir dir;
  // The file is valid JSON and opens normally; only the content of this section cannot be decoded.
  korvid::testing::writeBytes(dir.path("korvid.json"), R"({"disk_trends": {"disk:C:": [{"t": 1, "v": 2}]}})");
  auto st = state::OpenState(dir.path("korvid.json"));
  ASSERT_TRUE(st.ok());
  Machine m;
  auto p = probeOver(m, *st);
  EXPECT_TRUE(p->trends()->HourlySnapshot().hourly.empty());
  // No state at all: nothing to restore, nothing kept.
  auto stateless = probeOver(m);
  // With a null state both calls must simply return; there is no value to expect, the test passes
  // by getting through them.
  stateless->restoreTrends();
  stateless->keepTrends();
}

}  // namespace
}  // namespace korvid::probes
