#include "monitor/runner.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace korvid::monitor {

// Everything that probe tasks may still touch after the cycle that started them
// returned, or after the runner is gone. One lock guards the maps, the probe
// list and the fields of every Run, so finishing a run and holding its probe
// are ordered by that one lock.
struct Runner::State {
  mutable std::mutex mu;
  std::vector<ProbePtr> probes;                          // registration order
  std::map<std::string, Instant> running;                // held probes: start of the run
  std::map<std::string, Instant> lastRun;                // last start or stuck report
  std::map<std::string, std::vector<Check>> lastChecks;  // after filter and hysteresis
  std::map<std::string, Duration> intervals;             // set through SetInterval

  // Marks the probe held from start, unless its run has finished meanwhile or it
  // is held already. A finished run never leaves its probe held: either this
  // comes first and the task's release removes the entry, or the run's result
  // is already there and nothing is recorded.
  void hold(const std::string& id, Instant start, const Run& run);
  // Called once by the probe task on its way out: stores the result and lets the
  // probe go, in one step under the lock, then wakes the waiting side.
  void release(const std::string& id, Run& run, std::vector<Check> out);
};

// One start of one probe: the one-place result slot, shared by the waiting
// side, the probe task and the budget's wake-up. Guarded by State::mu.
struct Runner::Run {
  std::condition_variable cv;
  std::optional<std::vector<Check>> result;  // set once, when the task finishes
  bool ended = false;                        // the run's context ended
};

void Runner::State::hold(const std::string& id, Instant start, const Run& run) {
  std::lock_guard lock(mu);
  if (run.result) return;
  running.try_emplace(id, start);
}

void Runner::State::release(const std::string& id, Run& run, std::vector<Check> out) {
  {
    std::lock_guard lock(mu);
    run.result = std::move(out);
    running.erase(id);
  }
  run.cv.notify_all();
}

namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
  }
  return "exception inconnue";
}

// Whole seconds, halves away from zero.
Duration roundToSecond(Duration d) {
  using std::chrono::seconds;
  Duration whole = std::chrono::duration_cast<seconds>(d);  // truncates toward zero
  Duration rest = d - whole;
  if (rest >= Duration(seconds(1)) / 2) whole += seconds(1);
  if (rest <= -Duration(seconds(1)) / 2) whole -= seconds(1);
  return whole;
}

}  // namespace

Runner::Runner()
    : Hyst(NewHysteresis(defaults::kHysteresis)),
      Filter(std::make_shared<const monitor::Filter>()),
      Log(defaultLogger()),
      now([] { return Instant::now(); }),
      st(std::make_shared<State>()) {}

Runner NewRunner() { return Runner(); }

void Runner::Add(ProbePtr probe) {
  std::lock_guard lock(st->mu);
  st->probes.push_back(std::move(probe));
}

void Runner::Add(const std::vector<ProbePtr>& probes) {
  std::lock_guard lock(st->mu);
  st->probes.insert(st->probes.end(), probes.begin(), probes.end());
}

std::vector<ProbePtr> Runner::Probes() const {
  std::lock_guard lock(st->mu);
  return st->probes;
}

Duration Runner::Interval(const Probe& probe) const {
  {
    std::lock_guard lock(st->mu);
    auto it = st->intervals.find(probe.ID());
    if (it != st->intervals.end() && it->second > Duration::zero()) return it->second;
  }
  auto own = probe.Interval();
  if (own && *own > Duration::zero()) return *own;
  return defaults::kProbeInterval;
}

void Runner::SetInterval(const std::string& probeID, Duration d) {
  std::lock_guard lock(st->mu);
  if (d > Duration::zero())
    st->intervals[probeID] = d;
  else
    st->intervals.erase(probeID);
}

bool Runner::due(const Probe& probe, Instant at) const {
  Instant last;
  {
    std::lock_guard lock(st->mu);
    auto it = st->lastRun.find(probe.ID());
    if (it == st->lastRun.end()) return true;
    last = it->second;
  }
  return at - last >= Interval(probe);
}

void Runner::markRun(const std::string& id, Instant at) {
  std::lock_guard lock(st->mu);
  st->lastRun[id] = at;
}

void Runner::remember(const std::string& id, std::vector<Check> checks) {
  std::lock_guard lock(st->mu);
  st->lastChecks[id] = std::move(checks);
}

std::vector<Check> Runner::remembered(const std::string& id) const {
  std::lock_guard lock(st->mu);
  auto it = st->lastChecks.find(id);
  if (it == st->lastChecks.end()) return {};
  return it->second;
}

std::optional<Instant> Runner::busy(const std::string& id) const {
  std::lock_guard lock(st->mu);
  auto it = st->running.find(id);
  if (it == st->running.end()) return std::nullopt;
  return it->second;
}

Check Runner::stuckCheck(const Probe& probe, Instant heldStart) const {
  Duration held = roundToSecond(now() - heldStart);
  return with(
      mkCheck(probe.ID(), probe.Type(), Status::Crit,
              "sonde toujours bloquée depuis " + formatDuration(held) + " (cycle non relancé)"),
      "cause", "stuck");
}

std::vector<Check> Runner::runOne(const ContextPtr& ctx, const ProbePtr& probe) {
  ContextPtr runCtx = Context::withTimeout(ctx, Timeout);
  // Ending the run's context on every way out stops its timer and tells a probe
  // that is still working that nobody waits any more.
  struct CancelOnExit {
    ContextPtr c;
    ~CancelOnExit() { c->cancel(); }
  } cancelOnExit{runCtx};

  const std::string id = probe->ID();
  const std::string type = probe->Type();
  auto run = std::make_shared<Run>();
  const Instant start = now();

  // The task owns everything it touches, so it may finish long after this cycle
  // and this runner are gone; its result then lands in a slot nobody reads.
  std::thread([st = st, run, probe, runCtx, log = Log, id, type] {
    std::vector<Check> out;
    std::exception_ptr failure;
    try {
      out = probe->Check(runCtx);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      std::string text = describe(failure);
      log.error("panique de sonde", {{"probe", id}, {"panic", text}});
      out = {immediate(mkCheck(id, type, Status::Crit, "panique de la sonde : " + text))};
    }
    st->release(id, *run, std::move(out));
  }).detach();

  // Wakes the wait below when the budget runs out or the cycle is cancelled.
  // It may still fire after this function returned: it owns what it touches.
  auto wake = runCtx->onDone([st = st, run] {
    {
      std::lock_guard lock(st->mu);
      run->ended = true;
    }
    run->cv.notify_all();
  });

  {
    std::unique_lock lock(st->mu);
    run->cv.wait(lock, [&] { return run->result || run->ended; });
    // A result that is already there wins over the budget that ran out with it.
    if (run->result) return std::move(*run->result);
  }

  st->hold(id, start, *run);
  return {with(
      mkCheck(id, type, Status::Crit, "pas de réponse de la sonde en " + formatDuration(Timeout)),
      "cause", "timeout")};
}

std::vector<Check> Runner::RunCycle(const ContextPtr& ctx) { return runAt(ctx, now()); }

std::vector<Check> Runner::runAt(const ContextPtr& ctx, Instant at) {
  const std::vector<ProbePtr> probes = Probes();
  // One filter for the whole cycle: it is only replaced between cycles.
  const FilterPtr filter = Filter ? Filter : std::make_shared<const monitor::Filter>();
  std::vector<std::vector<Check>> slots(probes.size());
  std::vector<bool> ran(probes.size(), false);
  std::vector<std::thread> waiting;

  for (size_t i = 0; i < probes.size(); ++i) {
    const Probe& p = *probes[i];
    const std::string id = p.ID();
    if (!filter->ProbeEnabled(id) || !due(p, at)) continue;
    ran[i] = true;
    markRun(id, at);
    if (auto heldSince = busy(id)) {
      // Never start a probe twice at once: report the held run instead.
      slots[i] = {stuckCheck(p, *heldSince)};
      continue;
    }
    waiting.emplace_back([this, &slots, &probes, &ctx, i] { slots[i] = runOne(ctx, probes[i]); });
  }
  for (auto& t : waiting) t.join();

  std::vector<Check> out;
  for (size_t i = 0; i < probes.size(); ++i) {
    const std::string id = probes[i]->ID();
    if (!filter->ProbeEnabled(id)) continue;
    std::vector<Check> checks;
    if (ran[i]) {
      checks = filter->Apply(std::move(slots[i]));
      if (Hyst) Hyst->Filter(checks);
      remember(id, checks);
    } else {
      // Remembered checks are filtered again but not counted again by hysteresis:
      // streaks count probe results, not cycles.
      checks = filter->Apply(remembered(id));
    }
    out.insert(out.end(), std::make_move_iterator(checks.begin()),
               std::make_move_iterator(checks.end()));
  }
  return out;
}

int Runner::Refresh(const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  const std::set<std::string> named(ids.begin(), ids.end());
  int count = 0;
  std::lock_guard lock(st->mu);
  for (const auto& [probeID, checks] : st->lastChecks) {
    for (const auto& c : checks) {
      if (named.count(c.ID) || named.count(probeID)) {
        st->lastRun.erase(probeID);
        ++count;
        break;
      }
    }
  }
  return count;
}

int Runner::RefreshWhere(const std::function<bool(const std::string&)>& test) {
  int count = 0;
  std::lock_guard lock(st->mu);
  for (const auto& [probeID, checks] : st->lastChecks) {
    for (const auto& c : checks) {
      if (test(c.ID)) {
        st->lastRun.erase(probeID);
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace korvid::monitor
