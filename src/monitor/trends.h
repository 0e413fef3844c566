// Per-key histories of one measured value (a volume's free bytes) and the
// projection of when it reaches zero at the pace observed. A short history of
// recent points lives in memory; an hourly history over seven days survives
// restarts through the state file.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"

namespace korvid::monitor {

// The persisted form of one observation: "t" (RFC 3339) and "v".
struct TrendPoint {
  Instant T;
  double V = 0;
};
void writeJson(JsonWriter& w, const TrendPoint& p);
Error readJson(const Json& j, TrendPoint& p);

using TrendHistory = std::map<std::string, std::vector<TrendPoint>>;

// Hourly points are at least this far apart, and the oldest of them at most
// kHourlySpan older than the newest after each append.
inline constexpr Duration kHourlyStep = std::chrono::hours(1);
inline constexpr Duration kHourlySpan = std::chrono::hours(24 * 7);
// A restored history keeps at most this many of its newest points.
inline constexpr size_t kHourlyRestoreMax = 168;
// Points a projection needs, from each history.
inline constexpr size_t kShortMinPoints = 4;
inline constexpr size_t kHourlyMinPoints = 6;

// Days until the value reaches zero from current at the least-squares pace of
// points; nothing when there are fewer than minPoints, all share one instant, the
// value does not fall, or current is already zero or below.
std::optional<double> project(const std::vector<TrendPoint>& points, size_t minPoints, double current);

class Trends {
 public:
  explicit Trends(size_t size) : size_(size) {}
  Trends(const Trends&) = delete;
  Trends& operator=(const Trends&) = delete;

  // Records v at t under key and answers the nearer of the short and the hourly
  // forecasts, in days; nothing when neither history gives one.
  std::optional<double> Observe(const std::string& key, Instant t, double v);

  struct Snapshot {
    TrendHistory hourly;
    bool changed = false;  // an hourly point was appended since the last snapshot
  };
  // A copy of every hourly history; clears the changed mark.
  Snapshot HourlySnapshot();

  // Replaces the hourly history of each key present (its newest 168 points);
  // other keys, the short histories and the changed mark stay as they are.
  // The first observation of a restored key drops its points dated after it.
  void RestoreHourly(const TrendHistory& kept);

 private:
  const size_t size_;
  std::mutex mu_;
  std::map<std::string, std::vector<TrendPoint>> series_;
  std::map<std::string, std::vector<TrendPoint>> hourly_;
  bool hourlyDirty_ = false;
  // Keys whose restored hourly points no new observation has been compared with yet.
  std::set<std::string> unchecked_;
};
using TrendsPtr = std::shared_ptr<Trends>;

inline TrendsPtr NewTrends(size_t size) { return std::make_shared<Trends>(size); }

}  // namespace korvid::monitor
