#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "monitor/module.h"
#include "probes/update.h"
#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;
using platform::PendingUpdates;

constexpr const char* kBudgetMsg =
    "recherche Windows Update plus longue que le budget de sonde — résultat au prochain relevé "
    "(ou relancer avec -timeout 90s)";

// 14:05 in the machine's zone on 2025-03-07.
Instant at1405() {
  const int64_t day = 1741305600;  // 2025-03-07 00:00 UTC
  const int offset = localOffsetAt(day + 14 * 3600);
  const int64_t unix = day + 14 * 3600 + 5 * 60 - offset;
  return Instant::fromUnixNanos(unix * 1'000'000'000, localOffsetAt(unix));
}

PendingUpdates updates(int64_t count, std::vector<std::string> titles = {}) {
  return {count, std::move(titles)};
}

wuaResult resultOf(int64_t count, std::vector<std::string> titles) {
  return wuaResult{count, std::move(titles), {}, at1405()};
}

TEST(UpdateProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newUpdateProbe(monitor::ProbeDeps{}), "updates", "update", 1800s));
}

TEST(RenderUpdates, ErrorZeroAndTitles) {
  struct Case {
    const char* name;
    wuaResult r;
    Status status;
    const char* msg;
    double value;
    std::optional<std::string> titles;
  };
  const Case cases[] = {
      {"error", {0, {}, Error::New("recherche WUA : échec (0x80240024)"), at1405()},
       Status::Unknown, "recherche Windows Update : recherche WUA : échec (0x80240024)", 0,
       std::nullopt},
      {"none pending", resultOf(0, {}), Status::OK, "0 mise(s) à jour en attente", 0,
       std::nullopt},
      {"exactly five", resultOf(5, {"a", "b", "c", "d", "e"}), Status::Warn,
       "5 mise(s) à jour en attente", 5, "a ; b ; c ; d ; e"},
      {"seven: five titles then the ellipsis", resultOf(7, {"a", "b", "c", "d", "e", "…"}),
       Status::Warn, "7 mise(s) à jour en attente", 7, "a ; b ; c ; d ; e ; …"},
      {"a title that was not text", resultOf(2, {"", "b"}), Status::Warn,
       "2 mise(s) à jour en attente", 2, " ; b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitor::Check check = render(c.r);
    EXPECT_EQ(check.ID, "updates");
    EXPECT_EQ(check.Type, "update");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.Msg, c.msg);
    EXPECT_EQ(check.Value, c.value);
    EXPECT_EQ(check.Unit, c.r.err ? "" : "maj");
    if (c.titles) {
      ASSERT_TRUE(check.Detail);
      EXPECT_EQ(*check.Detail, (monitor::DetailMap{{"titles", *c.titles}}));
    } else {
      EXPECT_FALSE(check.Detail);
    }
  }
}

TEST(SearchUpdates, FirstFiveTitlesThenEllipsis) {
  struct Case {
    Result<PendingUpdates> found;
    int64_t count;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {updates(0), 0, {}},
      {updates(5, {"a", "b", "c", "d", "e"}), 5, {"a", "b", "c", "d", "e"}},
      {updates(6, {"a", "b", "c", "d", "e"}), 6, {"a", "b", "c", "d", "e", "…"}},
      {updates(7, {"a", "b", "c", "d", "e", "f", "g"}), 7, {"a", "b", "c", "d", "e", "…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    size_t asked = 0;
    UpdateReading reading;
    reading.search = [&](size_t max) {
      asked = max;
      return c.found;
    };
    reading.now = at1405;
    wuaResult r = searchUpdates(reading);
    EXPECT_EQ(asked, 5u);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.titles, c.titles);
    EXPECT_EQ(r.ts, at1405());
  }

  UpdateReading failing;
  Error cause = Error::WithCode("CreateUpdateSearcher : Not implemented (0x80004001)", 0x80004001);
  failing.search = [&](size_t) { return Result<PendingUpdates>(cause); };
  failing.now = at1405;
  wuaResult r = searchUpdates(failing);
  EXPECT_TRUE(is(r.err, cause));
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.titles.empty());
  EXPECT_EQ(r.ts, at1405());
}

// A searcher whose searches answer from a script, each either at once or only
// when the test releases it. It counts the searches started and those running.
struct ScriptedSearcher {
  struct Answer {
    Result<PendingUpdates> found;
    bool blocks = false;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Answer> script;
  int started = 0;
  int running = 0;
  int released = 0;  // blocking searches allowed to answer

  Result<PendingUpdates> search() {
    std::unique_lock lock(mu);
    if (script.empty()) return Error::New("search not scripted");
    Answer a = script.front();
    script.pop_front();
    const int n = ++started;
    ++running;
    if (a.blocks) cv.wait(lock, [&] { return released >= n; });
    --running;
    return a.found;
  }
  // Lets the searches started so far answer; later ones block again.
  void releaseStarted() {
    std::lock_guard lock(mu);
    released = started;
    cv.notify_all();
  }
  void releaseForever() {
    std::lock_guard lock(mu);
    released = 1 << 30;
    cv.notify_all();
  }
  int count(int ScriptedSearcher::*field) {
    std::lock_guard lock(mu);
    return this->*field;
  }
};

class UpdateRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateReading reading;
    reading.search = [s = searcher](size_t) { return s->search(); };
    reading.now = at1405;
    probe = newUpdateProbe(monitor::ProbeDeps{}, std::move(reading));
  }
  void TearDown() override {
    searcher->releaseForever();
    waitSearchTasksGone();
  }
  // Each search task holds the searcher through its copy of the probe's reading,
  // and lets go of it only after handing its result over.
  void waitSearchTasksGone() {
    for (int i = 0; i < 5000 && searcher.use_count() > 2; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(searcher.use_count(), 2) << "a search task is still running";
  }
  // Searches start on a task of their own: wait until n of them have.
  void waitStarted(int n) {
    for (int i = 0; i < 5000 && searcher->count(&ScriptedSearcher::started) < n; ++i)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(searcher->count(&ScriptedSearcher::started), n);
  }
  void script(Result<PendingUpdates> found, bool blocks = false) {
    std::lock_guard lock(searcher->mu);
    searcher->script.push_back({std::move(found), blocks});
  }
  // One run with a budget that is spent once the script's blocking search, if
  // any, is under way.
  monitor::Check run(Duration budget = 100ms) {
    auto checks = probe->Check(Context::withTimeout(Context::background(), budget));
    EXPECT_EQ(checks.size(), 1u);
    return checks.at(0);
  }

  std::shared_ptr<ScriptedSearcher> searcher = std::make_shared<ScriptedSearcher>();
  monitor::ProbePtr probe;
};

TEST_F(UpdateRuns, FirstRunPastTheBudgetSaysSo) {
  script(updates(3), /*blocks=*/true);
  monitor::Check c = run();
  EXPECT_EQ(c.ID, "updates");
  EXPECT_EQ(c.status, Status::Unknown);
  EXPECT_EQ(c.Msg, kBudgetMsg);
  EXPECT_FALSE(c.Detail);
  waitStarted(1);
  EXPECT_EQ(searcher->count(&ScriptedSearcher::running), 1);
}

TEST_F(UpdateRuns, EachRunStartsItsOwnSearchBesideAHungOne) {
  script(updates(2, {"KB1", "KB2"}));
  monitor::Check first = run(10s);
  EXPECT_EQ(first.status, Status::Warn);
  EXPECT_EQ(first.Msg, "2 mise(s) à jour en attente");

  // The next search hangs: the run shows the remembered result.
  script(updates(0), /*blocks=*/true);
  monitor::Check c = run();
  EXPECT_EQ(c.status, Status::Warn);
  EXPECT_EQ(c.Msg, "2 mise(s) à jour en attente (résultat de 14:05, recherche en cours)");
  EXPECT_EQ(c.Value, 2);
  EXPECT_EQ(c.Unit, "maj");
  EXPECT_EQ(*c.Detail, (monitor::DetailMap{{"titles", "KB1 ; KB2"}}));
  waitStarted(2);

  // The run after it searches again, and gets the answer of its own search
  // while the hung one still runs.
  script(updates(1, {"KB3"}));
  monitor::Check next = run(10s);
  EXPECT_EQ(next.Msg, "1 mise(s) à jour en attente");
  EXPECT_EQ(searcher->count(&ScriptedSearcher::started), 3);
  EXPECT_EQ(searcher->count(&ScriptedSearcher::running), 1);
}

TEST_F(UpdateRuns, SearchesLeftRunningAreBounded) {
  constexpr int kBound = defaults::kUpdateMaxRunningSearches;
  for (int i = 1; i <= kBound; ++i) {
    script(updates(0), /*blocks=*/true);
    EXPECT_EQ(run().Msg, kBudgetMsg);
    waitStarted(i);
  }
  // One past the bound: no search starts, and the run answers at once although
  // its budget is long.
  script(updates(0), /*blocks=*/true);
  const auto before = std::chrono::steady_clock::now();
  monitor::Check refused = run(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(refused.status, Status::Unknown);
  EXPECT_EQ(refused.Msg, "recherche Windows Update non relancée : " + std::to_string(kBound) +
                             " recherches précédentes toujours sans réponse");
  EXPECT_EQ(searcher->count(&ScriptedSearcher::started), kBound);

  // Once the hung searches return, runs search again.
  searcher->releaseStarted();
  waitSearchTasksGone();
  {
    std::lock_guard lock(searcher->mu);
    searcher->script.clear();
  }
  script(updates(3));
  EXPECT_EQ(run(10s).Msg, "3 mise(s) à jour en attente");
}

TEST_F(UpdateRuns, ResultNobodyWaitedForIsDropped) {
  script(updates(2));
  run(10s);
  script(updates(9), /*blocks=*/true);
  EXPECT_EQ(run().Msg, "2 mise(s) à jour en attente (résultat de 14:05, recherche en cours)");
  waitStarted(2);
  searcher->releaseStarted();
  waitSearchTasksGone();

  // The late 9 never became the remembered result; a new search starts.
  script(updates(4), /*blocks=*/true);
  EXPECT_EQ(run().Msg, "2 mise(s) à jour en attente (résultat de 14:05, recherche en cours)");
  waitStarted(3);
}

TEST_F(UpdateRuns, FailureIsRememberedLikeAnyResult) {
  script(Error::New("recherche WUA : échec (0x8024402C)"));
  EXPECT_EQ(run(10s).Msg, "recherche Windows Update : recherche WUA : échec (0x8024402C)");
  script(updates(0), /*blocks=*/true);
  monitor::Check c = run();
  EXPECT_EQ(c.status, Status::Unknown);
  EXPECT_EQ(c.Msg,
            "recherche Windows Update : recherche WUA : échec (0x8024402C) (résultat de 14:05, "
            "recherche en cours)");
}

TEST_F(UpdateRuns, ContextAlreadyEndedStillStartsOneSearch) {
  script(updates(1), /*blocks=*/true);
  auto ctx = Context::withCancel(Context::background());
  ctx->cancel();
  auto checks = probe->Check(ctx);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].Msg, kBudgetMsg);
  waitStarted(1);
}

// The probe in the monitoring module, with the real runner and its budget: what
// the reports carry when a search hangs.
class UpdateInModule : public UpdateRuns {
 protected:
  void SetUp() override {
    UpdateRuns::SetUp();
    monitor::Config cfg;
    cfg.Tick = 5s;
    // Room for the probe to answer within the runner's margin on a loaded machine.
    cfg.ProbeTimeout = 1s;
    module = monitor::Module::New(
        std::move(cfg), [p = probe](const monitor::ProbeDeps&) {
          return std::vector<monitor::ProbeRegistration>{{p}};
        });
    ASSERT_FALSE(module->Init(Context::background(), Logger(std::make_shared<MemorySink>())));
  }
  // One cycle in which the probe is due.
  monitor::Check cycle() {
    module->runner()->SetInterval("updates", 1ns);
    auto checks = module->Cycle(Context::background());
    EXPECT_EQ(checks.size(), 1u);
    return checks.at(0);
  }
  std::shared_ptr<monitor::Module> module;
};

TEST_F(UpdateInModule, HungSearchGivesTheProbesOwnTextsAndTheNextSearchAnswers) {
  script(updates(0), /*blocks=*/true);
  monitor::Check first = cycle();
  EXPECT_EQ(first.Msg, kBudgetMsg);
  EXPECT_EQ(first.status, Status::Unknown);
  waitStarted(1);

  script(updates(2, {"KB1", "KB2"}));
  monitor::Check second = cycle();
  EXPECT_EQ(second.Msg, "2 mise(s) à jour en attente");
  EXPECT_EQ(second.status, Status::Warn);

  script(updates(0), /*blocks=*/true);
  monitor::Check third = cycle();
  EXPECT_EQ(third.Msg, "2 mise(s) à jour en attente (résultat de 14:05, recherche en cours)");
  EXPECT_EQ(searcher->count(&ScriptedSearcher::started), 3);
}

}  // namespace
}  // namespace korvid::probes
