// The runner owns the registered probes and runs the due ones each cycle, each
// on a task of its own under a time budget. A probe that misses its budget, is
// still running from an earlier cycle, or fails abruptly becomes a crit check
// about itself, so a hung or broken probe is reported rather than silent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/instant.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "monitor/check.h"
#include "monitor/defaults.h"
#include "monitor/filter.h"
#include "monitor/hysteresis.h"

namespace korvid::monitor {

class Runner {
 public:
  Runner();
  Runner(Runner&&) = default;
  Runner& operator=(Runner&&) = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Settings. They are read by the cycle and its waiting tasks, so they are
  // changed only between cycles, from the task that runs the cycles. Probe
  // tasks never read them: they get copies of what they need when they start.
  Duration Timeout = defaults::kProbeBudget;  // the probe budget
  HysteresisPtr Hyst;                           // applied to fresh checks
  FilterPtr Filter;                             // disabled probes and checks
  Logger Log;
  std::function<Instant()> now;  // the clock for due times and held durations
  // The threads probes run on, reused from cycle to cycle. A probe that hangs
  // keeps its worker; the pool grows past it and shrinks back when it returns.
  WorkerPoolPtr Workers;

  void Add(ProbePtr probe);
  void Add(const std::vector<ProbePtr>& probes);
  std::vector<ProbePtr> Probes() const;

  // The interval set for the probe when positive, else the probe's own when
  // positive, else 30 s. Intervals run from start to start.
  Duration Interval(const Probe& probe) const;
  // A positive duration is stored for the probe ID; zero or less removes it.
  void SetInterval(const std::string& probeID, Duration d);

  // One cycle at the clock's current instant: every enabled probe's checks, in
  // registration order, fresh for the probes that were due, remembered for the
  // others.
  std::vector<Check> RunCycle(const ContextPtr& ctx);
  // One cycle whose due times are judged against the given instant; starts of
  // runs and held durations are still read from the clock.
  std::vector<Check> runAt(const ContextPtr& ctx, Instant at);

  // Makes due at the next cycle every probe whose remembered checks include one
  // of these check IDs, or which is itself named and has remembered checks.
  // Returns how many probes were re-armed.
  int Refresh(const std::vector<std::string>& ids);
  // Same with a test on each remembered check's ID.
  int RefreshWhere(const std::function<bool(const std::string&)>& test);

 private:
  struct State;
  struct Run;

  // runOne in two halves, so that every due probe is started before the cycle
  // waits for any of them.
  struct Started;
  Started startOne(const ContextPtr& ctx, const ProbePtr& probe, std::string id);
  std::vector<Check> awaitOne(const ContextPtr& cycle, Started& s);
  Check stuckCheck(const Probe& probe, Instant heldStart) const;

  // Shared with probe tasks, which may outlive the cycle and the runner itself.
  std::shared_ptr<State> st;
};

// A runner with a 10 s budget, hysteresis K = 3, an empty filter, the default
// logger and the wall clock.
Runner NewRunner();

}  // namespace korvid::monitor
