/*
 * Runs update searches on detached threads and lets a probe run wait only as long as its context
 * lasts. startOrJoin hands out the search in progress or starts one, and await returns its result,
 * which Check keeps and renders. When the context ends first, Check falls back on the kept result,
 * or on Unknown when there is none. The probe's mutex guards its own fields, while each search
 * locks its own result.
 */
#include "probes/probe_update.h"

#include <condition_variable>
#include <thread>

namespace korvid::probes {
namespace {

constexpr size_t kTitles = 5;

monitor::Check check(monitor::Status s, std::string msg) {
  return monitor::mkCheck("updates", "update", s, std::move(msg));
}

// "14:05": hours and minutes of the instant in the machine's zone.
std::string timeOfDay(const Instant& ts) {
  std::string text = ts.local().dateMinute();  // "2025-03-07 14:05"
  // Without a space, find returns npos, and adding 1 wraps to 0, so the whole text is returned.
  return text.substr(text.find(' ') + 1);
}

}  // namespace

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
      // Taking the lock keeps this wake-up from falling between the waiter's test of the context
      // and its sleep, where it would be lost.
      std::lock_guard lock(s->mu);
      s->cv.notify_all();
    });
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [&] { return s->result || ctx->done(); });
    // A result that is already there is returned even when the context has ended too.
    return s->result;
  }
};

monitor::Check render(const wuaResult& r) {
  if (r.err) return check(monitor::Status::Unknown, "recherche Windows Update : " + r.err.text());
  auto c = check(r.count < 1 ? monitor::Status::OK : monitor::Status::Warn,
                 std::to_string(r.count) + " mise(s) à jour en attente");
  c = monitor::withValue(std::move(c), static_cast<double>(r.count), "maj");
  if (!r.titles.empty()) {
    std::string joined = r.titles.front();
    for (size_t i = 1; i < r.titles.size(); ++i) joined += " ; " + r.titles[i];
    c = monitor::with(std::move(c), "titles", std::move(joined));
  }
  return c;
}

wuaResult searchUpdates(const UpdateFacts& facts) {
  wuaResult r;
  r.ts = facts.now();
  auto found = facts.search(kTitles);
  if (!found) {
    r.err = found.error();
    return r;
  }
  r.count = found->count;
  r.titles = std::move(found->titles);
  if (r.titles.size() > kTitles) r.titles.resize(kTitles);
  // Eight updates leave five titles plus the ellipsis, while count stays 8.
  if (r.count > static_cast<int64_t>(kTitles)) r.titles.push_back("…");
  return r;
}

std::shared_ptr<UpdateProbe::Search> UpdateProbe::startOrJoin() {
  std::lock_guard lock(mu_);
  // The search's lock is taken here while mu_ is held, so no code may take mu_ while holding a
  // search's lock.
  if (running_ && !running_->finished()) return running_;
  // A search that ended while no run waited is dropped with its result; this
  // run asks again.
  running_ = std::make_shared<Search>();
  // The thread owns copies of the search pointer and the facts and does not use the probe object,
  // so it may outlast the run that started it.
  std::thread([search = running_, facts = facts] { search->put(searchUpdates(facts)); }).detach();
  return running_;
}

std::vector<monitor::Check> UpdateProbe::Check(const ContextPtr& ctx) {
  auto search = startOrJoin();
  if (auto result = Search::await(search, ctx)) {
    {
      std::lock_guard lock(mu_);
      // A failed search is kept as well, so a later run that times out can show that failure
      // instead of an older count.
      last_ = result;
    }
    return {render(*result)};
  }
  std::shared_ptr<const wuaResult> last;
  {
    std::lock_guard lock(mu_);
    last = last_;
  }
  if (!last)
    return {check(monitor::Status::Unknown,
                  "recherche Windows Update plus longue que le budget de sonde — résultat au "
                  "prochain relevé (ou relancer avec -timeout 90s)")};
  auto c = render(*last);
  c.Msg += " (résultat de " + timeOfDay(last->ts) + ", recherche en cours)";
  return {c};
}

}  // namespace korvid::probes
