#include "base/duration.h"

#include <cstdint>
#include <limits>

namespace korvid {
namespace {

// Writes v / 10^prec with up to prec decimals, trailing zeros and point dropped.
std::string fraction(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string digits = std::to_string(frac);
  digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

Duration saturatingAdd(Duration a, Duration b) {
  using L = std::numeric_limits<Duration::rep>;
  const Duration::rep x = a.count(), y = b.count();
  if (y > 0 && x > L::max() - y) return Duration::max();
  if (y < 0 && x < L::min() - y) return Duration::min();
  return Duration(x + y);
}

Duration saturatingSub(Duration a, Duration b) {
  using L = std::numeric_limits<Duration::rep>;
  const Duration::rep x = a.count(), y = b.count();
  if (y < 0 && x > L::max() + y) return Duration::max();
  if (y > 0 && x < L::min() + y) return Duration::min();
  return Duration(x - y);
}

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // The magnitude of the most negative count does not fit in int64.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = fraction(u, 3) + "µs";
  } else if (u < 1000000000) {
    out = fraction(u, 6) + "ms";
  } else {
    uint64_t secs = u / 1000000000, nanos = u % 1000000000;
    uint64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += fraction(s * 1000000000 + nanos, 9) + "s";
  }
  return neg ? "-" + out : out;
}

std::optional<Duration> parseDuration(std::string_view s) {
  std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return std::nullopt;
  // Each unit also as mant × 10^exp10, so that a fraction of it is computed
  // exactly in integers: no floating rounding takes a nanosecond off.
  struct Unit {
    std::string_view name;
    uint64_t ns;
    uint64_t mant;
    int exp10;
  };
  static constexpr Unit units[] = {{"ns", 1, 1, 0},
                                   {"us", 1000, 1, 3},
                                   {"µs", 1000, 1, 3},
                                   {"μs", 1000, 1, 3},
                                   {"ms", 1000000, 1, 6},
                                   {"s", 1000000000, 1, 9},
                                   {"m", 60000000000ULL, 6, 10},
                                   {"h", 3600000000000ULL, 36, 11}};
  auto pow10 = [](int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
  };
  const uint64_t limit = uint64_t(1) << 63;  // magnitude of the most negative duration
  uint64_t total = 0;
  (void)orig;
  while (!s.empty()) {
    // Integer part.
    uint64_t whole = 0;
    size_t i = 0;
    bool digits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (whole > (limit - 1) / 10) return std::nullopt;
      whole = whole * 10 + uint64_t(s[i] - '0');
      digits = true;
    }
    // Fraction part, kept as fracValue / fracScale.
    uint64_t fracValue = 0, fracScale = 1;
    int fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool overflow = false;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        digits = true;
        if (overflow || fracScale > (uint64_t(1) << 62) / 10) {
          overflow = true;
          continue;
        }
        fracValue = fracValue * 10 + uint64_t(s[i] - '0');
        fracScale *= 10;
        ++fracDigits;
      }
    }
    if (!digits) return std::nullopt;
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view name = s.substr(0, u);
    const Unit* unit = nullptr;
    for (const auto& c : units)
      if (c.name == name) unit = &c;
    if (!unit) return std::nullopt;
    s.remove_prefix(u);
    if (whole > limit / unit->ns) return std::nullopt;
    uint64_t v = whole * unit->ns;
    if (fracValue > 0) {
      // fracValue / 10^fracDigits of mant × 10^exp10, rounded down. Split at
      // the divisor so that no product leaves 64 bits (fracValue < 10^18,
      // and the divisor is at most 10^7 where mant is more than 1).
      if (fracDigits <= unit->exp10) {
        v += fracValue * unit->mant * pow10(unit->exp10 - fracDigits);
      } else {
        const uint64_t div = pow10(fracDigits - unit->exp10);
        v += fracValue / div * unit->mant + fracValue % div * unit->mant / div;
      }
    }
    total += v;
    if (v > limit || total > limit) return std::nullopt;
  }
  if (!neg && total > limit - 1) return std::nullopt;
  int64_t n = neg ? static_cast<int64_t>(uint64_t(0) - total) : static_cast<int64_t>(total);
  return Duration(n);
}

}  // namespace korvid
