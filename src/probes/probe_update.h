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
#include "monitor/check.h"
#include "platform/windows_update.h"

namespace korvid::probes {

// The outcome of one search.
struct wuaResult {
  int64_t count = 0;                // updates found
  std::vector<std::string> titles;  // the first five, then "…" when there are more
  Error err;                        // why the search failed
  Instant ts;                       // when the search started
};

// The probe's check for a result: unknown with the error, or ok / warn with the
// count and the titles.
monitor::Check render(const wuaResult& r);

// Where the probe searches and reads the time; tests script both.
struct UpdateFacts {
  std::function<Result<platform::PendingUpdates>(size_t maxTitles)> search =
      platform::searchPendingUpdates;
  std::function<Instant()> now = [] { return Instant::now(); };
};

// Runs one search; a failure is recorded in the result, never returned.
wuaResult searchUpdates(const UpdateFacts& facts);

class UpdateProbe : public monitor::Probe {
 public:
  UpdateFacts facts;

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override;
  std::string ID() const override { return "updates"; }
  std::string Type() const override { return "update"; }
  std::optional<Duration> Interval() const override { return 1800s; }

 private:
  struct Search;
  std::shared_ptr<Search> startOrJoin();

  std::mutex mu_;  // guards last_ and running_
  std::shared_ptr<const wuaResult> last_;
  std::shared_ptr<Search> running_;  // the search started last, finished or not
};

}  // namespace korvid::probes
