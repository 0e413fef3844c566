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
  bool finished() {
    std::lock_guard lock(mu);
    return result != nullptr;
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

std::shared_ptr<UpdateProbe::Search> UpdateProbe::startOrJoin() {
  std::lock_guard lock(mu_);
  if (running_ && !running_->finished()) return running_;
  // A search that ended while no run waited is dropped with its result; this
  // run asks again.
  running_ = std::make_shared<Search>();
  std::thread([search = running_, reading = reading_] { search->put(searchUpdates(reading)); }).detach();
  return running_;
}

UpdateFacts UpdateProbe::await(const ContextPtr& ctx) {
  auto search = startOrJoin();
  auto result = Search::await(search, ctx);
  std::lock_guard lock(mu_);
  if (result) {
    last_ = result;
    return {result, false};
  }
  return {last_, true};
}

std::vector<monitor::Check> UpdateProbe::Check(const ContextPtr& ctx) { return judgeUpdate(await(ctx)); }

monitor::ProbePtr newUpdateProbe(const monitor::ProbeDeps&, UpdateReading reading) {
  return std::make_shared<UpdateProbe>(std::move(reading));
}

}  // namespace korvid::probes
