// Every default of the agent, each written once: what the command line starts
// from, what an unset monitoring option becomes in the running agent, and each
// probe's own cadence and bounds. A new probe adds its block at the end.
#pragma once

#include <chrono>
#include <cstddef>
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
inline constexpr int kHysteresis = 3;
// The cadence of a probe that has none of its own and none set for it.
inline constexpr Duration kProbeInterval = 30s;

// cpu
inline constexpr Duration kCPUInterval = 30s;
inline constexpr Duration kCPUWindow = 500ms;  // between the two samples
inline constexpr double kCPUWarnPct = 90;
inline constexpr double kCPUCritPct = 98;

// mem (both checks, mem:physical and mem:commit)
inline constexpr Duration kMemInterval = 30s;
inline constexpr double kMemWarnPct = 85;
inline constexpr double kMemCritPct = 95;

// disk
// Recent points of each volume's free-space history: about half an hour at the
// disk probe's own cadence.
inline constexpr size_t kDiskTrendPoints = 32;

// cert (the backup server's TLS certificate)
inline constexpr Duration kCertInterval = 5min;
inline constexpr int kCertPort = 443;
// How long after a change (or the first sighting) the probe keeps warning.
inline constexpr Duration kCertGraceWindow = 48h;
// The whole dial, TLS handshake included.
inline constexpr Duration kCertDialLimit = 5s;

}  // namespace korvid::defaults
