// Software updates that Windows Update offers and that are neither installed
// nor hidden. A search can outlast the probe budget, so it runs on a task of its
// own; a run whose budget ends first answers with the last result it has. While
// a search still goes, later runs wait on that one instead of starting another,
// so a search that never ends cannot pile up searches behind it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/instant.h"
#include "monitor/defaults.h"
#include "monitor/module.h"
#include "platform/windows_update.h"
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
};

// The probe's check for a result: unknown with the error, or ok / warn with the
// count and the titles.
monitor::Check render(const wuaResult& r);

// One "updates" check: the result rendered, marked with its time when a search
// still runs; without any result, unknown naming the budget.
std::vector<monitor::Check> judgeUpdate(const UpdateFacts& facts);

// Where the probe searches and reads the time; tests script both.
struct UpdateReading {
  std::function<Result<platform::PendingUpdates>(size_t maxTitles)> search =
      platform::searchPendingUpdates;
  std::function<Instant()> now = [] { return Instant::now(); };
};

// Runs one search; a failure is recorded in the result, never returned.
wuaResult searchUpdates(const UpdateReading& reading);

// Not a kit probe: the probe keeps the running search and the last result
// between runs, which a reading of facts per run does not hold.
class UpdateProbe final : public InfoProbe {
 public:
  explicit UpdateProbe(UpdateReading reading) : InfoProbe(kUpdateInfo), reading_(std::move(reading)) {}

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;

 private:
  struct Search;
  std::shared_ptr<Search> startOrJoin();
  UpdateFacts await(const ContextPtr& ctx);

  UpdateReading reading_;
  std::mutex mu_;  // guards last_ and running_
  std::shared_ptr<const wuaResult> last_;
  std::shared_ptr<Search> running_;  // the search started last, finished or not
};

monitor::ProbePtr newUpdateProbe(const monitor::ProbeDeps& deps, UpdateReading reading = {});

}  // namespace korvid::probes
