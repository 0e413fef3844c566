// Each probe's own cadence and bounds, each written once; what the command line
// and the monitoring start from is in monitor/defaults.h. A new probe adds its
// block at the end.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/duration.h"

namespace korvid::defaults {

using namespace std::chrono_literals;

// cpu
inline constexpr Duration kCPUInterval = 30s;
inline constexpr Duration kCPUWindow = 500ms;  // between the two samples
inline constexpr double kCPUWarnPct = 90;
inline constexpr double kCPUCritPct = 98;

// mem (both checks, mem:physical and mem:commit)
inline constexpr Duration kMemInterval = 30s;
inline constexpr double kMemWarnPct = 85;
inline constexpr double kMemCritPct = 95;

// disk (every volume's check, disk:<volume>)
inline constexpr Duration kDiskInterval = 60s;
inline constexpr double kDiskWarnPct = 80;
inline constexpr double kDiskCritPct = 90;
// A forecast of saturation this close (in days) raises an ok volume to warn.
inline constexpr double kDiskForecastWarnDays = 7;
// Recent points of each volume's free-space history: about half an hour at the
// disk probe's own cadence.
inline constexpr size_t kDiskTrendPoints = 32;

// uptime
inline constexpr Duration kUptimeInterval = 60s;
// A restart more recent than this is worth a warning.
inline constexpr Duration kUptimeRecentWarn = 15min;

// smart (disk health)
inline constexpr Duration kSmartInterval = 600s;
// Disks past this many in one answer are not read: the list WMI hands over is
// kept whole in memory for the run.
inline constexpr size_t kSmartMaxDisks = 1024;

// services
inline constexpr Duration kServicesInterval = 60s;
// A delayed automatic start may still be waiting its turn this long after boot.
inline constexpr Duration kServicesDelayedStartGrace = 15min;

// reboot (pending restart)
inline constexpr Duration kRebootInterval = 300s;

// updates (Windows Update)
inline constexpr Duration kUpdateInterval = 1800s;
// Titles listed in the check; more pending updates end the list with "…".
inline constexpr size_t kUpdateTitles = 5;
// Searches left running by earlier runs (each keeps a thread while the Windows
// Update Agent does not answer); with this many, a run starts no other.
inline constexpr int kUpdateMaxRunningSearches = 4;

// backup:veeam
inline constexpr Duration kVeeamInterval = 5min;
// Successful jobs whose last run is older than this turn into a warning.
inline constexpr Duration kVeeamStaleAfter = 26h;
// Newest job events asked of each event log channel.
inline constexpr int kVeeamEventsPerChannel = 20;
// How long the event log query tool may take to end once its run is cut short.
inline constexpr Duration kVeeamQueryGrace = 5s;

// antivirus (ESET)
inline constexpr Duration kESETInterval = 5min;
// The threat log is read front to back in pieces of this size, so a log of
// any size costs the same memory.
inline constexpr size_t kESETReadChunk = size_t(1) << 20;
// A record longer than this is a file ESET did not write as its log: its bytes
// past the bound are not kept, so its fields there read as absent.
inline constexpr size_t kESETMaxRecordBytes = size_t(1) << 20;
// One run details at most this many detections, and stops taking records once
// their bytes pass the second bound; the read position moves only past those
// reported, so the rest come at the next run.
inline constexpr size_t kESETMaxThreatChecks = 100;
inline constexpr size_t kESETMaxRunBytes = size_t(8) << 20;

// cert (the backup server's TLS certificate)
inline constexpr Duration kCertInterval = 5min;
inline constexpr int kCertPort = 443;
// How long after a change (or the first sighting) the probe keeps warning.
inline constexpr Duration kCertGraceWindow = 48h;
// The whole dial, TLS handshake included.
inline constexpr Duration kCertDialLimit = 5s;
// The standalone memory file holds one small object; a larger file is not ours.
inline constexpr size_t kCertMemoryMaxBytes = 4096;

}  // namespace korvid::defaults
