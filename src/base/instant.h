// Wall-clock instants that carry their zone offset, with RFC 3339 text.
//
// An instant read from the clock also carries a monotonic reading taken with the
// wall-clock one. Between two instants that both have one, differences and order
// come from the monotonic readings, so a wall clock stepped back or forward never
// stalls or rushes what is timed with them; the wall clock is only what is shown.
// Instants read from text (or built from a Unix time) have no monotonic reading
// and compare by the wall clock. Additions and differences saturate.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"

namespace korvid {

class Instant {
 public:
  using TimePoint = std::chrono::sys_time<Duration>;

  Instant() = default;  // the zero instant
  Instant(TimePoint tp, int offsetSeconds) : tp_(tp), offset_(offsetSeconds), set_(true) {}
  // With a monotonic reading (any fixed origin, the same for the whole process).
  Instant(TimePoint tp, int offsetSeconds, Duration monotonic)
      : tp_(tp), mono_(monotonic), offset_(offsetSeconds), set_(true), hasMono_(true) {}

  static Instant now();                          // current time in the local zone
  static Instant fromUnixNanos(int64_t ns, int offsetSeconds = 0);

  bool isZero() const { return !set_; }
  TimePoint timePoint() const { return tp_; }
  int offsetSeconds() const { return offset_; }
  int64_t unixNanos() const { return tp_.time_since_epoch().count(); }

  bool hasMonotonic() const { return hasMono_; }
  Duration monotonic() const { return mono_; }  // meaningful only when there is one
  // The same wall-clock moment without its monotonic reading.
  Instant wallOnly() const { return set_ ? Instant(tp_, offset_) : *this; }

  Instant utc() const { return in(0); }
  Instant in(int offsetSeconds) const {
    Instant out = *this;
    if (set_) out.offset_ = offsetSeconds;
    return out;
  }
  Instant local() const;  // the same moment in the machine's zone

  // RFC 3339 with up to nine fractional digits, trailing zeros dropped, "Z" for UTC.
  std::string rfc3339() const;
  // "2025-03-07 22:15": date and 24-hour minutes in the instant's own zone.
  std::string dateMinute() const;

  static std::optional<Instant> parseRFC3339(std::string_view text);

  friend Duration operator-(const Instant& a, const Instant& b);
  friend Instant operator+(const Instant& a, Duration d);
  friend Instant operator-(const Instant& a, Duration d);
  friend bool operator==(const Instant& a, const Instant& b) {
    if (a.set_ != b.set_) return false;
    return a.hasMono_ && b.hasMono_ ? a.mono_ == b.mono_ : a.tp_ == b.tp_;
  }
  friend auto operator<=>(const Instant& a, const Instant& b) {
    return a.hasMono_ && b.hasMono_ ? a.mono_ <=> b.mono_ : a.tp_ <=> b.tp_;
  }

 private:
  TimePoint tp_{};
  Duration mono_{};
  int offset_ = 0;
  bool set_ = false;
  bool hasMono_ = false;
};

// Where local time comes from: the zone's offset, in seconds east of UTC, in force
// at a Unix time. base knows no operating system, so the program hands it the
// platform's zone at start-up; until then, and after nullptr, local time is UTC.
// Tests pin a zone with a source of their own.
using LocalOffsetSource = int (*)(int64_t unixSeconds);
void setLocalOffsetSource(LocalOffsetSource source);

// Local zone offset, in seconds east of UTC, in force at a Unix time.
int localOffsetAt(int64_t unixSeconds);

}  // namespace korvid
