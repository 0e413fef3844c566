#include "agent/schedule.h"

namespace korvid::agent {

namespace {
// Early reports wait this long after the previous attempt, so a flapping check
// cannot make the agent report on every tick.
constexpr Duration kMinGap = std::chrono::seconds(10);
}  // namespace

bool reportSchedule::due(const Instant& now, const std::vector<monitor::Check>& checks) const {
  if (nextDue_.isZero() || !(now < nextDue_)) return true;
  if (now - lastSent_ < kMinGap) return false;
  return changed(checks);
}

bool reportSchedule::changed(const std::vector<monitor::Check>& checks) const {
  for (const auto& c : checks) {
    auto it = lastStatus_.find(c.ID);
    monitor::Status before = it == lastStatus_.end() ? monitor::Status::OK : it->second;
    if (c.status != before) return true;
  }
  return false;
}

void reportSchedule::sent(const Instant& now, const std::vector<monitor::Check>& checks,
                          Duration answerDelay) {
  // The same checks come back report after report: their entries move to the
  // new map rather than being freed and made again; those of checks now gone
  // go with the old one.
  std::map<std::string, monitor::Status> statuses;
  for (const auto& c : checks) {
    if (auto kept = lastStatus_.extract(c.ID)) {
      kept.mapped() = c.status;
      statuses.insert(std::move(kept));
    } else {
      statuses.insert_or_assign(c.ID, c.status);
    }
  }
  lastStatus_ = std::move(statuses);
  lastSent_ = now;
  nextDue_ = now + (answerDelay > Duration(0) ? answerDelay : baseInterval_);
}

void reportSchedule::failed(const Instant& now) {
  lastSent_ = now;
  nextDue_ = now + baseInterval_;
}

}  // namespace korvid::agent
