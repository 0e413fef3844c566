/*
 * Builds checks and formats their texts. mkCheck starts a check; withValue and with take one by
 * value and return it extended, so calls can be nested.
 */
#include "monitor/check.h"

#include <cstdio>

#include "base/text.h"

namespace korvid::monitor {

std::string statusName(Status s) {
  switch (s) {
    case Status::OK: return "ok";
    case Status::Unknown: return "unknown";
    case Status::Warn: return "warn";
    case Status::Crit: return "crit";
  }
  return "invalid";
}

Check mkCheck(std::string id, std::string type, Status s, std::string msg) {
  Check c;
  c.ID = std::move(id);
  c.Type = std::move(type);
  c.status = s;
  c.Msg = std::move(msg);
  c.TS = Instant::now();
  return c;
}

Check withValue(Check c, double value, std::string unit) {
  c.Value = value;
  c.Unit = std::move(unit);
  return c;
}

Check with(Check c, const std::string& key, std::string value) {
  if (!c.Detail) c.Detail.emplace();
  (*c.Detail)[key] = std::move(value);
  return c;
}

std::string humanBytes(uint64_t n) {
  if (n < 1024) return std::to_string(n) + " o";
  uint64_t div = 1024;
  int exp = 0;
  // Stops at exp 4, the last letter of "KMGTP". 1536 stays at div 1024 and gives "1.5 Ko"; 1048576
  // takes one step and gives "1.0 Mo".
  while (n / div >= 1024 && exp < 4) {
    div *= 1024;
    ++exp;
  }
  return fixed(static_cast<double>(n) / static_cast<double>(div), 1) + " " + "KMGTP"[exp] + "o";
}

std::string formatDays(double days) {
  // Half a day gives "12 heure(s)".
  if (days < 1) return fixed(days * 24, 0) + " heure(s)";
  return fixed(days, 1) + " jour(s)";
}

}  // namespace korvid::monitor
