#include "monitor/trends.h"

#include <algorithm>
#include <chrono>

#include "base/json_record.h"

namespace korvid::monitor {
namespace {

double secondsBetween(const Instant& from, const Instant& to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

template <RecordOf<TrendPoint> R, class Members>
void jsonMembers(R& p, Members& m) {
  m("t", p.T);
  m("v", p.V);
}

void writeJson(JsonWriter& w, const TrendPoint& p) { writeRecord(w, p); }

Error readJson(const Json& j, TrendPoint& p) { return readRecord(j, "trend point", p); }

std::optional<double> project(const std::vector<TrendPoint>& points, size_t minPoints, double current) {
  if (points.size() < minPoints || points.empty()) return std::nullopt;
  const Instant& origin = points.front().T;
  double sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (const TrendPoint& p : points) {
    double x = secondsBetween(origin, p.T);
    sx += x;
    sy += p.V;
    sxy += x * p.V;
    sxx += x * x;
  }
  const double n = static_cast<double>(points.size());
  const double den = n * sxx - sx * sx;
  if (den == 0) return std::nullopt;
  const double slope = (n * sxy - sx * sy) / den;
  if (!(slope < 0)) return std::nullopt;
  // From the value just seen, not from the fitted line: how long the free space
  // left lasts at the fitted pace.
  const double seconds = -current / slope;
  if (!(seconds > 0)) return std::nullopt;
  return seconds / 86400;
}

std::optional<double> Trends::Observe(const std::string& key, Instant t, double v) {
  std::lock_guard lock(mu_);
  auto& recent = series_[key];
  recent.push_back({t, v});
  if (recent.size() > size_) recent.erase(recent.begin(), recent.end() - static_cast<ptrdiff_t>(size_));

  auto& hours = hourly_[key];
  // A clock that ran ahead before a restart leaves points dated after this
  // observation; kept, they would stall the hourly history and hold a false
  // forecast until the wall clock caught up with them.
  if (unchecked_.erase(key) != 0)
    hours.erase(std::find_if(hours.begin(), hours.end(), [&](const TrendPoint& p) { return p.T > t; }),
                hours.end());
  if (hours.empty() || t - hours.back().T >= kHourlyStep) {
    hours.push_back({t, v});
    auto keep = std::find_if(hours.begin(), hours.end(),
                             [&](const TrendPoint& p) { return t - p.T <= kHourlySpan; });
    hours.erase(hours.begin(), keep);
    hourlyDirty_ = true;
  }

  auto shortDays = project(recent, kShortMinPoints, v);
  auto longDays = project(hours, kHourlyMinPoints, v);
  if (shortDays && longDays) return std::min(*shortDays, *longDays);
  return shortDays ? shortDays : longDays;
}

Trends::Snapshot Trends::HourlySnapshot() {
  std::lock_guard lock(mu_);
  Snapshot s{hourly_, hourlyDirty_};
  hourlyDirty_ = false;
  return s;
}

void Trends::RestoreHourly(const TrendHistory& kept) {
  std::lock_guard lock(mu_);
  for (const auto& [key, points] : kept) {
    size_t from = points.size() > kHourlyRestoreMax ? points.size() - kHourlyRestoreMax : 0;
    hourly_[key].assign(points.begin() + static_cast<ptrdiff_t>(from), points.end());
    unchecked_.insert(key);
  }
}

}  // namespace korvid::monitor
