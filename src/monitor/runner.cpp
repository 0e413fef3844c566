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
// list and the results of every Run, so finishing a run and holding its probe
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
  void hold(const Run& run, Instant start);
  // Called once by the probe task on its way out: stores the result and lets the
  // probe go, in one step under the lock, then wakes the waiting side.
  void release(Run& run, std::vector<Check> out, bool answered);
  // The interval set for the probe when positive, else its own when positive,
  // else the default. Called with mu held.
  Duration intervalLocked(const std::string& id, std::optional<Duration> own) const;
};

// One start of one probe: everything its task needs, in one piece shared by the
// waiting side and the task, which may outlive the cycle and the runner.
struct Runner::Run {
  std::shared_ptr<State> st;
  ProbePtr probe;
  ContextPtr ctx;  // the run's context, under the budget
  Logger log;
  std::string id, type;
  std::optional<std::vector<Check>> result;  // set once, when the task finishes; guarded by st->mu
  bool answered = false;  // the result is the probe's own answer, not a panic; guarded by st->mu

  void work();
};

void Runner::State::hold(const Run& run, Instant start) {
  std::lock_guard lock(mu);
  if (run.result) return;
  running.try_emplace(run.id, start);
}

void Runner::State::release(Run& run, std::vector<Check> out, bool answered) {
  {
    std::lock_guard lock(mu);
    run.result = std::move(out);
    run.answered = answered;
    running.erase(run.id);
    if (awaited != &run) return;
  }
  cv.notify_all();
}

Duration Runner::State::intervalLocked(const std::string& id, std::optional<Duration> own) const {
  auto it = intervals.find(id);
  if (it != intervals.end() && it->second > Duration::zero()) return it->second;
  if (own && *own > Duration::zero()) return *own;
  return defaults::kProbeInterval;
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
  const std::string id = probe.ID();
  const std::optional<Duration> own = probe.Interval();  // probe code: outside the lock
  std::lock_guard lock(st->mu);
  return st->intervalLocked(id, own);
}

void Runner::SetInterval(const std::string& probeID, Duration d) {
  std::lock_guard lock(st->mu);
  if (d > Duration::zero())
    st->intervals[probeID] = d;
  else
    st->intervals.erase(probeID);
}

Check Runner::stuckCheck(const Probe& probe, Instant heldStart) const {
  // Never below zero, whatever clock the two instants came from.
  Duration held = roundToSecond(std::max(now() - heldStart, Duration::zero()));
  return with(
      mkCheck(probe.ID(), probe.Type(), Status::Crit,
              "sonde toujours bloquée depuis " + formatDuration(held) + " (cycle non relancé)"),
      "cause", "stuck");
}

void Runner::Run::work() {
  std::vector<Check> out;
  std::exception_ptr failure;
  try {
    out = probe->Check(ctx);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::string text = describe(failure);
    log.error("panique de sonde", {{"probe", id}, {"panic", text}});
    out = {immediate(mkCheck(id, type, Status::Crit, "panique de la sonde : " + text))};
  }
  st->release(*this, std::move(out), !failure);
}

// A run that was started (or could not be): what the cycle needs to wait for it.
struct Runner::Started {
  size_t slot = 0;
  Instant start;
  SteadyTime deadline;  // when the cycle stops waiting: the budget, or the cycle's earlier end
  std::shared_ptr<Run> run;
  bool notStarted = false;  // no worker could take the run; run->result holds its check
};

Runner::Started Runner::startOne(const ContextPtr& ctx, const ProbePtr& probe, std::string id) {
  Started s;
  auto run = std::make_shared<Run>();
  run->st = st;
  run->probe = probe;
  // The probe's context ends a little before the runner gives up on it, so its
  // answer at the end of its context can still arrive in time. That context
  // needs the process's timer: the cycle may be waiting for another run then.
  const Duration margin =
      Timeout > Duration::zero() ? std::min(defaults::kProbeAnswerMargin, Timeout / 4) : Duration::zero();
  run->ctx = Context::withTimeout(ctx, Timeout - margin);
  s.deadline = std::min(deadlineAfter(Timeout), ctx->deadline().value_or(SteadyTime::max()));
  run->log = Log;
  run->id = std::move(id);
  run->type = probe->Type();
  s.run = run;
  s.start = now();

  // The job owns everything it touches, so it may finish long after this cycle
  // and this runner are gone; its result then lands in a slot nobody reads.
  Error e = Workers->Submit([run = std::move(run)] { run->work(); });
  if (e) {
    // Out of threads (or of memory for one): the probe is reported, the cycle
    // goes on, and the probe is tried again at its next due time.
    Run& r = *s.run;
    r.ctx->cancel();
    s.notStarted = true;
    r.result = std::vector<Check>{
        with(mkCheck(r.id, r.type, Status::Crit, "sonde non démarrée : " + e.text()), "cause",
             "start")};
  }
  return s;
}

std::vector<Check> Runner::awaitOne(const ContextPtr& cycle, Started& s) {
  Run& run = *s.run;
  if (s.notStarted) return std::move(*run.result);  // never shared with a task
  // Ending the run's context on every way out tells a probe that is still
  // working that nobody waits any more.
  struct CancelOnExit {
    const ContextPtr& c;
    ~CancelOnExit() { c->cancel(); }
  } cancelOnExit{run.ctx};

  {
    std::unique_lock lock(st->mu);
    // The run's deadline (its budget, or the cycle's earlier one) bounds the
    // wait; the cycle's context ending wakes it through State::cv. The cycle's
    // context is asked, not the run's: the run's ends before the wait does.
    auto answered = [&] { return run.result || cycle->done(); };
    st->awaited = &run;
    waitUntil(st->cv, lock, s.deadline, answered);
    st->awaited = nullptr;
    // A result that is already there wins over the budget that ran out with it.
    if (run.result) {
      std::vector<Check> out = std::move(*run.result);
      const bool ownAnswer = run.answered;
      lock.unlock();
      // Probe code, outside the lock.
      if (auto* listener = dynamic_cast<ChecksTakenListener*>(run.probe.get()); listener && ownAnswer)
        listener->ChecksTaken();
      return out;
    }
  }
  st->hold(run, s.start);
  return {with(mkCheck(run.id, run.type, Status::Crit,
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

  // What the cycle knows of each probe, in registration order.
  struct Entry {
    std::string id;
    bool enabled = false;
    std::optional<Duration> own;  // the probe's own interval
    bool ran = false;             // started, or reported stuck
    std::optional<Instant> heldSince;
    std::vector<Check> checks;
  };
  std::vector<Entry> entries(probes.size());
  // Probe code (identifiers, own intervals) is asked outside the lock.
  for (size_t i = 0; i < probes.size(); ++i) {
    Entry& e = entries[i];
    e.id = probes[i]->ID();
    e.enabled = filter->ProbeEnabled(e.id);
    if (e.enabled) e.own = probes[i]->Interval();
  }
  // Which probes are due and which are held, judged in one go against the
  // cycle's instant; the due ones are marked run at that instant.
  {
    std::lock_guard lock(st->mu);
    for (Entry& e : entries) {
      if (!e.enabled) continue;
      auto last = st->lastRun.find(e.id);
      if (last != st->lastRun.end() && at - last->second < st->intervalLocked(e.id, e.own))
        continue;
      e.ran = true;
      if (last != st->lastRun.end())
        last->second = at;
      else
        st->lastRun.emplace(e.id, at);
      auto held = st->running.find(e.id);
      if (held != st->running.end()) e.heldSince = held->second;
    }
  }

  std::vector<Started> started;
  started.reserve(probes.size());
  // Wakes the waits below when the cycle's context ends. It may still fire
  // after the cycle returned: it owns what it touches.
  std::shared_ptr<void> onCycleEnd;
  for (size_t i = 0; i < probes.size(); ++i) {
    Entry& e = entries[i];
    if (!e.ran) continue;
    if (e.heldSince) {
      // Never start a probe twice at once: report the held run instead.
      e.checks = {stuckCheck(*probes[i], *e.heldSince)};
      continue;
    }
    if (started.empty())
      onCycleEnd = ctx->onDone([st = st] {
        { std::lock_guard lock(st->mu); }  // a waiter is either waiting or sees the end
        st->cv.notify_all();
      });
    started.push_back(startOne(ctx, probes[i], e.id));
    started.back().slot = i;
  }
  // Every run started above is under its own budget from its start, so waiting
  // for them one after the other still takes about the slowest one's time.
  for (auto& s : started) entries[s.slot].checks = awaitOne(ctx, s);
  started.clear();
  onCycleEnd.reset();

  // Fresh checks pass the filter and the hysteresis; remembered ones are
  // filtered again but not counted again by hysteresis: streaks count probe
  // results, not cycles.
  // The copies to remember are made before taking the lock; under it they only
  // trade places with the lists they replace, which are let go after it.
  std::vector<std::vector<Check>> kept(probes.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (!e.ran) continue;
    e.checks = filter->Apply(std::move(e.checks));
    if (Hyst) Hyst->Filter(e.checks);
    kept[i] = e.checks;
  }
  {
    std::lock_guard lock(st->mu);
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      if (!e.enabled) continue;
      if (e.ran)
        std::swap(st->lastChecks[e.id], kept[i]);
      else if (auto it = st->lastChecks.find(e.id); it != st->lastChecks.end())
        e.checks = it->second;
    }
  }
  kept.clear();
  // Gathered in one allocation, in registration order.
  size_t total = 0;
  for (Entry& e : entries) {
    if (!e.enabled) continue;
    if (!e.ran) e.checks = filter->Apply(std::move(e.checks));
    total += e.checks.size();
  }
  std::vector<Check> out;
  out.reserve(total);
  for (Entry& e : entries)
    out.insert(out.end(), std::make_move_iterator(e.checks.begin()),
               std::make_move_iterator(e.checks.end()));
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
