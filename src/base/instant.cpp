/*
 * Turns wall-clock moments into calendar fields and text and back, and does saturating arithmetic
 * on them. Printing shifts the stored UTC time by its offset through civil(); parsing does the
 * reverse and subtracts the offset. now() pairs the wall clock with a steady reading, which the
 * operators then shift or subtract. The atomic offset source is shared state, consulted by now()
 * and local() through localOffsetAt().
 */
#include "base/instant.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <limits>

namespace korvid {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  uint32_t nanos;
};

// Shifts to local time first, then floors rather than truncates, so a moment before 1970 falls in
// the day it belongs to and the rest of the day is never negative. One nanosecond before the epoch
// at offset 0 gives 1969-12-31 23:59:59 with nanos 999999999.
Civil civil(Instant::TimePoint tp, int offset) {
  auto t = tp + std::chrono::seconds(offset);
  auto d = floor<days>(t);
  year_month_day ymd{d};
  auto rest = t - d;
  auto secs = floor<std::chrono::seconds>(rest);
  uint32_t nanos = static_cast<uint32_t>((rest - secs).count());
  int64_t s = secs.count();
  return Civil{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
               unsigned(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60), nanos};
}

// Reads exactly n ASCII digits, with no sign or space. A field running past the end of s fails,
// and out is written only on success.
bool digitsAt(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Set once at start-up, read by every task that stamps a time.
std::atomic<LocalOffsetSource> offsetSource{nullptr};

}  // namespace

void setLocalOffsetSource(LocalOffsetSource source) { offsetSource.store(source); }

int localOffsetAt(int64_t unixSeconds) {
  LocalOffsetSource source = offsetSource.load();
  return source ? source(unixSeconds) : 0;
}

Instant Instant::now() {
  // The two readings are taken together; only the monotonic one times anything.
  auto mono = std::chrono::steady_clock::now().time_since_epoch();
  auto tp = std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  auto secs = floor<std::chrono::seconds>(tp).time_since_epoch().count();
  return Instant(TimePoint(tp.time_since_epoch()), localOffsetAt(secs),
                 std::chrono::duration_cast<Duration>(mono));
}

Duration operator-(const Instant& a, const Instant& b) {
  if (a.hasMono_ && b.hasMono_) return saturatingSub(a.mono_, b.mono_);
  return saturatingSub(a.tp_.time_since_epoch(), b.tp_.time_since_epoch());
}

Instant operator+(const Instant& a, Duration d) {
  Instant out = a;
  // The zero instant's time point sits at the epoch, so adding to it gives a set instant counted
  // from 1970.
  out.set_ = true;
  out.tp_ = Instant::TimePoint(saturatingAdd(a.tp_.time_since_epoch(), d));
  if (a.hasMono_) out.mono_ = saturatingAdd(a.mono_, d);
  return out;
}

Instant operator-(const Instant& a, Duration d) {
  Instant out = a;
  out.set_ = true;
  out.tp_ = Instant::TimePoint(saturatingSub(a.tp_.time_since_epoch(), d));
  if (a.hasMono_) out.mono_ = saturatingSub(a.mono_, d);
  return out;
}

Instant Instant::fromUnixNanos(int64_t ns, int offsetSeconds) {
  return Instant(TimePoint(Duration(ns)), offsetSeconds);
}

Instant Instant::local() const {
  if (!set_) return *this;
  return in(localOffsetAt(floor<std::chrono::seconds>(tp_).time_since_epoch().count()));
}

namespace {

// Appends v as printf's %0<width>d writes it: the sign counts in the width and
// zeros pad after it.
void appendPadded(std::string& out, int64_t v, int width) {
  char digits[24];
  // Negated as unsigned, since the lowest int64_t has no positive counterpart.
  const uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  const int n = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  if (v < 0) {
    out += '-';
    --width;
  }
  if (n < width) out.append(size_t(width - n), '0');
  out.append(digits, size_t(n));
}

}  // namespace

// Written digit by digit rather than through the formatter: every report
// stamps each of its checks with it.
std::string Instant::rfc3339() const {
  // An unset instant prints as 0001-01-01T00:00:00Z; its offset is 0 because in() leaves unset
  // instants alone.
  Civil c = set_ ? civil(tp_, offset_) : Civil{1, 1, 1, 0, 0, 0, 0};
  std::string out;
  out.reserve(35);
  appendPadded(out, c.year, 4);
  out += '-';
  appendPadded(out, c.month, 2);
  out += '-';
  appendPadded(out, c.day, 2);
  out += 'T';
  appendPadded(out, c.hour, 2);
  out += ':';
  appendPadded(out, c.minute, 2);
  out += ':';
  appendPadded(out, c.second, 2);
  if (c.nanos != 0) {
    // Nine digits, without the zeros that end them.
    uint32_t frac = c.nanos;
    int width = 9;
    // Each zero dropped also narrows the field, which keeps the leading zeros: 5000000 becomes 5
    // at width 3, printed as ".005". The loop ends because nanos is not 0 here.
    for (; frac % 10 == 0; frac /= 10) --width;
    out += '.';
    appendPadded(out, frac, width);
  }
  if (offset_ == 0) {
    out += 'Z';
    return out;
  }
  // The sign is split off so that the divisions work on a positive number: -19800 gives "-05:30".
  // Odd seconds in an offset are left out of the text.
  const int off = offset_ < 0 ? -offset_ : offset_;
  out += offset_ < 0 ? '-' : '+';
  appendPadded(out, off / 3600, 2);
  out += ':';
  appendPadded(out, off / 60 % 60, 2);
  return out;
}

std::string Instant::dateMinute() const {
  Civil c = set_ ? civil(tp_, offset_) : Civil{1, 1, 1, 0, 0, 0, 0};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u", c.year, c.month, c.day, c.hour,
                c.minute);
  return buf;
}

std::optional<Instant> Instant::parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size check has to precede the single-character tests, which index s directly. Twenty is
  // the shortest form: 19 characters up to the seconds and a "Z".
  if (!digitsAt(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digitsAt(s, 5, 2, mo) ||
      s[7] != '-' || !digitsAt(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !digitsAt(s, 11, 2, h) || s[13] != ':' || !digitsAt(s, 14, 2, mi) || s[16] != ':' ||
      !digitsAt(s, 17, 2, se))
    return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit counts 100000000 ns, so ".25" gives 250000000. After nine digits scale is 0
    // and further ones are read but add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
    if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || !digitsAt(s, pos + 1, 2, oh) ||
        s[pos + 3] != ':' || !digitsAt(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != s.size()) return std::nullopt;
  year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                     std::chrono::day(unsigned(d))};
  // ok() refuses dates such as February 30; a leap second written as 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // Counted in seconds first: nanoseconds since 1970 in 64 bits reach only the
  // years 1678 to 2262, and a time outside them cannot be held.
  int64_t secs = int64_t{sys_days(ymd).time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 +
                 se - offset;
  // This is 9223372035, one less than the whole seconds that fit, which leaves room to add nanos
  // without overflow.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (secs < -kLimit || secs > kLimit) return std::nullopt;
  return Instant(TimePoint(Duration(secs * 1000000000 + nanos)), offset);
}

}  // namespace korvid
