// The shared vocabulary of monitoring: statuses, checks, the probe contract and
// the text helpers that probe messages use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"

namespace korvid::monitor {

enum class Status : uint8_t { OK = 0, Unknown = 1, Warn = 2, Crit = 3 };

std::string statusName(Status s);  // "ok", "unknown", "warn", "crit"; "invalid" above 3
// The more severe of two statuses.
inline Status Worst(Status a, Status b) { return a > b ? a : b; }

void writeJson(JsonWriter& w, Status s);
// Exact names only; "unknown status: %q" otherwise. On failure s is unchanged.
Error readJson(const Json& j, Status& s);

using DetailMap = std::map<std::string, std::string>;

struct Check {
  std::string ID;
  std::string Type;
  Status status = Status::OK;
  double Value = 0;
  std::string Unit;
  std::string Msg;
  Instant TS;
  std::optional<DetailMap> Detail;  // absent until a key is set
};

// id, type, status always; value, unit, msg and detail only when set; ts always.
void writeJson(JsonWriter& w, const Check& c);
Error readJson(const Json& j, Check& c);

// A check stamped with the current local time and the given message.
Check mkCheck(std::string id, std::string type, Status s, std::string msg);
Check withValue(Check c, double value, std::string unit);
// Sets one detail key (creating the map when absent).
Check with(Check c, const std::string& key, std::string value);

// The contract every probe fulfils. Check never fails: every error becomes a check.
// Inside a probe class the member Check hides the record's name: write monitor::Check.
class Probe {
 public:
  virtual ~Probe() = default;
  virtual std::vector<monitor::Check> Check(const ContextPtr& ctx) = 0;
  virtual std::string ID() const = 0;
  virtual std::string Type() const = 0;
  // The probe's own cadence; nothing when it has none (the Intervaller contract).
  virtual std::optional<Duration> Interval() const { return std::nullopt; }
};
using ProbePtr = std::shared_ptr<Probe>;

// A probe whose run moves something on outside it (a read position) that must
// move only once the run's checks were taken. The runner calls ChecksTaken
// after it took a run's answer within the budget, before the probe's next run;
// a run it gave up on is never confirmed, so the next run starts from where
// that one started.
class ChecksTakenListener {
 public:
  virtual ~ChecksTakenListener() = default;
  virtual void ChecksTaken() = 0;
};

// "512 o", "1.5 Ko", "5.0 Go" … up to Po.
std::string humanBytes(uint64_t n);
// "12 heure(s)" below one day, "3.2 jour(s)" from one day.
std::string formatDays(double days);

}  // namespace korvid::monitor
