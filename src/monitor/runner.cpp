#include "monitor/runner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>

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
  // Wakes the cycle waiting for its runs: at the result it waits for, and when
  // the cycle's context ends. One for all runs, so a run needs no registration
  // of its own.
  std::condition_variable cv;
  // The run the cycle waits for, if any: other results need not wake it, since
  // it takes them without waiting once it gets to them.
  const Run* awaited = nullptr;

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
// side and the probe task. Guarded by State::mu.
struct Runner::Run {
  std::optional<std::vector<Check>> result;  // set once, when the task finishes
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
    if (awaited != &run) return;
  }
  cv.notify_all();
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
      Workers(std::make_shared<WorkerPool>(0)),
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
  // Never below zero, whatever clock the two instants came from.
  Duration held = roundToSecond(std::max(now() - heldStart, Duration::zero()));
  return with(
      mkCheck(probe.ID(), probe.Type(), Status::Crit,
              "sonde toujours bloquée depuis " + formatDuration(held) + " (cycle non relancé)"),
      "cause", "stuck");
}

// A run that was started (or could not be): what the cycle needs to wait for it.
struct Runner::Started {
  size_t slot = 0;
  std::string id, type;
  Instant start;
  ContextPtr cycle;                     // the cycle's context
  ContextPtr ctx;                       // the run's context, under the budget
  std::shared_ptr<Run> run;             // empty when no worker could take the run
  std::optional<std::vector<Check>> notStarted;
};

Runner::Started Runner::startOne(const ContextPtr& ctx, const ProbePtr& probe) {
  Started s;
  s.id = probe->ID();
  s.type = probe->Type();
  s.cycle = ctx;
  s.ctx = Context::withTimeout(ctx, Timeout);
  s.run = std::make_shared<Run>();
  s.start = now();

  // The job owns everything it touches, so it may finish long after this cycle
  // and this runner are gone; its result then lands in a slot nobody reads.
  Error e = Workers->Submit([st = st, run = s.run, probe, runCtx = s.ctx, log = Log, id = s.id,
                             type = s.type] {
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
  });
  if (e) {
    // Out of threads (or of memory for one): the probe is reported, the cycle
    // goes on, and the probe is tried again at its next due time.
    s.ctx->cancel();
    s.run.reset();
    s.notStarted = std::vector<Check>{
        with(mkCheck(s.id, s.type, Status::Crit, "sonde non démarrée : " + e.text()), "cause",
             "start")};
  }
  return s;
}

std::vector<Check> Runner::awaitOne(Started& s) {
  if (s.notStarted) return std::move(*s.notStarted);
  // Ending the run's context on every way out tells a probe that is still
  // working that nobody waits any more, and takes its deadline off the timer.
  struct CancelOnExit {
    ContextPtr c;
    ~CancelOnExit() { c->cancel(); }
  } cancelOnExit{s.ctx};

  Run& run = *s.run;
  {
    std::unique_lock lock(st->mu);
    // The run's own deadline (its budget, or the cycle's earlier one) bounds
    // the wait; the cycle's context ending wakes it through State::cv. The
    // cycle's context is asked, not the run's: it ends before its children do.
    auto answered = [&] { return run.result || s.cycle->done(); };
    const SteadyTime deadline = s.ctx->deadline().value_or(SteadyTime::max());
    st->awaited = &run;
    waitUntil(st->cv, lock, deadline, answered);
    st->awaited = nullptr;
    // A result that is already there wins over the budget that ran out with it.
    if (run.result) return std::move(*run.result);
  }
  s.ctx->expireIfPast();

  st->hold(s.id, s.start, run);
  return {with(mkCheck(s.id, s.type, Status::Crit,
                       "pas de réponse de la sonde en " + formatDuration(Timeout)),
               "cause", "timeout")};
}

std::vector<Check> Runner::RunCycle(const ContextPtr& ctx) { return runAt(ctx, now()); }

std::vector<Check> Runner::runAt(const ContextPtr& ctx, Instant at) {
  const std::vector<ProbePtr> probes = Probes();
  // One filter for the whole cycle: it is only replaced between cycles.
  const FilterPtr filter = Filter ? Filter : std::make_shared<const monitor::Filter>();
  if (!Workers) Workers = std::make_shared<WorkerPool>(probes.size());
  // Enough idle workers for every probe to run at once without a new thread.
  Workers->SetKeepIdle(probes.size());
  std::vector<std::vector<Check>> slots(probes.size());
  std::vector<bool> ran(probes.size(), false);
  std::vector<Started> started;
  started.reserve(probes.size());
  // Wakes the waits below when the cycle's context ends. It may still fire
  // after the cycle returned: it owns what it touches.
  std::shared_ptr<void> onCycleEnd;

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
    if (started.empty())
      onCycleEnd = ctx->onDone([st = st] {
        { std::lock_guard lock(st->mu); }  // a waiter is either waiting or sees the end
        st->cv.notify_all();
      });
    started.push_back(startOne(ctx, probes[i]));
    started.back().slot = i;
  }
  // Every run started above is under its own budget from its start, so waiting
  // for them one after the other still takes about the slowest one's time.
  for (auto& s : started) slots[s.slot] = awaitOne(s);
  started.clear();

  onCycleEnd.reset();

  for (size_t i = 0; i < probes.size(); ++i) {
    const std::string id = probes[i]->ID();
    if (!filter->ProbeEnabled(id)) continue;
    if (ran[i]) {
      slots[i] = filter->Apply(std::move(slots[i]));
      if (Hyst) Hyst->Filter(slots[i]);
      remember(id, slots[i]);
    } else {
      // Remembered checks are filtered again but not counted again by hysteresis:
      // streaks count probe results, not cycles.
      slots[i] = filter->Apply(remembered(id));
    }
  }
  // Gathered in one allocation, in registration order.
  size_t total = 0;
  for (const auto& checks : slots) total += checks.size();
  std::vector<Check> out;
  out.reserve(total);
  for (auto& checks : slots)
    out.insert(out.end(), std::make_move_iterator(checks.begin()),
               std::make_move_iterator(checks.end()));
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
