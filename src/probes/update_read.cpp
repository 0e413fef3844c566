#include "probes/update.h"

#include <condition_variable>
#include <thread>

namespace korvid::probes {

// One search's hand-over: the search task puts its result once, without ever
// waiting, whether or not a run still waits for it.
struct UpdateProbe::Search {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<const wuaResult> result;

  void put(wuaResult r) {
    std::lock_guard lock(mu);
    result = std::make_shared<const wuaResult>(std::move(r));
    cv.notify_all();
  }
  // The result, or nothing when the context ended first.
  static std::shared_ptr<const wuaResult> await(const std::shared_ptr<Search>& s,
                                                const ContextPtr& ctx) {
    auto wake = ctx->onDone([s] {
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    });
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [&] { return s->result || ctx->done(); });
    return s->result;
  }
};

wuaResult searchUpdates(const UpdateReading& reading) {
  constexpr size_t kTitles = defaults::kUpdateTitles;
  wuaResult r;
  r.ts = reading.now();
  auto found = reading.search(kTitles);
  if (!found) {
    r.err = found.error();
    return r;
  }
  r.count = found->count;
  r.titles = std::move(found->titles);
  if (r.titles.size() > kTitles) r.titles.resize(kTitles);
  if (r.count > static_cast<int64_t>(kTitles)) r.titles.push_back("…");
  return r;
}

std::shared_ptr<UpdateProbe::Search> UpdateProbe::start() {
  // Counted before the task starts, so that runs close together cannot all pass
  // the bound; the task itself counts its end.
  int running = running_->load();
  do {
    if (running >= defaults::kUpdateMaxRunningSearches) return nullptr;
  } while (!running_->compare_exchange_weak(running, running + 1));
  auto search = std::make_shared<Search>();
  try {
    std::thread([search, reading = reading_, running = running_] {
      search->put(searchUpdates(reading));
      --*running;
    }).detach();
  } catch (...) {
    --*running_;
    throw;
  }
  return search;
}

UpdateFacts UpdateProbe::await(const ContextPtr& ctx) {
  auto search = start();
  // Refused only with the bound reached, which no count ever passes.
  if (!search) return {nullptr, false, defaults::kUpdateMaxRunningSearches};
  auto result = Search::await(search, ctx);
  std::lock_guard lock(mu_);
  if (result) {
    last_ = result;
    return {result, false};
  }
  // This run's search goes on alone; nothing receives its result.
  return {last_, true};
}

std::vector<monitor::Check> UpdateProbe::Check(const ContextPtr& ctx) { return judgeUpdate(await(ctx)); }

monitor::ProbePtr newUpdateProbe(const monitor::ProbeDeps&, UpdateReading reading) {
  return std::make_shared<UpdateProbe>(std::move(reading));
}

}  // namespace korvid::probes
