// Software updates that Windows Update offers and that are neither installed
// nor hidden. A search can outlast the probe budget, so it runs on a task of its
// own; a run whose budget ends first answers with the last result it has. Each
// run starts its own search and waits for that one only. Searches that never
// return keep their thread, so only a few may be left running: past that, a run
// starts none and says so.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/instant.h"
#include "monitor/probe.h"
#include "platform/system/windows_update.h"
#include "probes/defaults.h"
#include "probes/kit.h"

namespace korvid::probes {

inline const ProbeInfo kUpdateInfo{"updates", "update", defaults::kUpdateInterval};

// The outcome of one search.
struct wuaResult {
  int64_t count = 0;                // updates found
  std::vector<std::string> titles;  // the first few, then "…" when there are more
  Error err;                        // why the search failed
  Instant ts;                       // when the search started
};

// What one run has to show: the result of the search it waited for, or, when
// its budget ended first, the last result remembered (nothing before the first).
struct UpdateFacts {
  std::shared_ptr<const wuaResult> result;
  bool searching = false;  // result is the remembered one; a search still runs
  int leftRunning = 0;     // when no search could start: the searches still running
};

// The probe's check for a result: unknown with the error, or ok / warn with the
// count and the titles.
monitor::Check render(const wuaResult& r);

// One "updates" check: the result rendered, marked with its time when a search
// still runs; without any result, unknown naming the budget; unknown naming the
// searches left running when none could start.
std::vector<monitor::Check> judgeUpdate(const UpdateFacts& facts);

// Where the probe searches and reads the time; tests script both.
struct UpdateReading {
  std::function<Result<platform::PendingUpdates>(size_t maxTitles)> search =
      platform::searchPendingUpdates;
  std::function<Instant()> now = [] { return Instant::now(); };
};

// Runs one search; a failure is recorded in the result, never returned.
wuaResult searchUpdates(const UpdateReading& reading);

// Not a kit probe: the probe keeps the last result and the count of searches
// still running between runs, which a reading of facts per run does not hold.
class UpdateProbe final : public InfoProbe {
 public:
  explicit UpdateProbe(UpdateReading reading)
      : InfoProbe(kUpdateInfo),
        reading_(std::move(reading)),
        running_(std::make_shared<std::atomic<int>>(0)) {}

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;

 private:
  struct Search;
  // A new search, or nothing when too many earlier ones are still running.
  std::shared_ptr<Search> start();
  UpdateFacts await(const ContextPtr& ctx);

  UpdateReading reading_;
  std::mutex mu_;  // guards last_
  std::shared_ptr<const wuaResult> last_;
  // Searches started and not yet returned; shared with their tasks, which may
  // outlive the probe.
  std::shared_ptr<std::atomic<int>> running_;
};

monitor::ProbePtr newUpdateProbe(const monitor::ProbeDeps& deps, UpdateReading reading = {});

}  // namespace korvid::probes
