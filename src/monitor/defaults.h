// The defaults of the agent that are not a probe's, each written once: what
// the command line starts from and what an unset monitoring option becomes in
// the running agent. Each probe's own cadence and bounds are in
// probes/defaults.h.
#pragma once

#include <chrono>
#include <string_view>

#include "base/duration.h"

namespace korvid::defaults {

using namespace std::chrono_literals;

// The command line's starting values.
// The control plane's report endpoint; the host is a deployment setting of the
// fleet operator, which -url overrides.
inline constexpr std::string_view kReportURL = "https://cp.kestrelon.example/api/v1/report";
inline constexpr Duration kReportInterval = 60s;     // -interval
inline constexpr Duration kCommandLineBudget = 90s;  // -timeout
inline constexpr Duration kCommandLineTick = 5s;     // no flag sets it

// What an unset (zero or negative) monitoring option becomes.
inline constexpr Duration kTick = 5s;
inline constexpr Duration kProbeBudget = 10s;
// A probe's own context ends this long before the runner stops waiting for it
// (a quarter of the budget when that is less), so that a probe which answers with
// what it has once its context ends is heard rather than replaced by the
// runner's timeout check.
inline constexpr Duration kProbeAnswerMargin = 250ms;
inline constexpr int kHysteresis = 3;
// The cadence of a probe that has none of its own and none set for it.
inline constexpr Duration kProbeInterval = 30s;

}  // namespace korvid::defaults
