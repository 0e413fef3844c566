// The probe kit: every probe is its identity as data, a reading that gathers
// facts from the platform, and a pure judgement that turns facts into checks.
// Tests feed the judgement literal facts and script the reading's platform
// calls; the registry (probes/registry.cpp) puts each probe in the table with
// one line.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "monitor/check.h"
#include "monitor/thresholds.h"

namespace korvid::probes {

// What a probe is: the identifier its checks start with, its type, and its own
// cadence (nothing: the runner's default).
struct ProbeInfo {
  std::string ID;
  std::string Type;
  std::optional<Duration> Interval;
};

// A level probe's own bounds, which a threshold rule naming the check replaces.
struct Bounds {
  double WarnPct = 0;
  double CritPct = 0;
  monitor::ThresholdsPtr Thr;  // absent: the bounds apply as they are

  monitor::Status level(const std::string& checkID, double value) const {
    return monitor::Level(Thr, checkID, value, WarnPct, CritPct);
  }
};

// A probe whose ID, type and cadence are its ProbeInfo. Kit probes are; a probe
// that keeps memory between runs, which a reading of facts per run does not
// hold, derives from it directly and writes only its Check.
class InfoProbe : public monitor::Probe {
 public:
  explicit InfoProbe(ProbeInfo info) : info_(std::move(info)) {}

  std::string ID() const override { return info_.ID; }
  std::string Type() const override { return info_.Type; }
  std::optional<Duration> Interval() const override { return info_.Interval; }

 protected:
  const ProbeInfo& info() const { return info_; }

 private:
  ProbeInfo info_;
};

// A probe assembled from the three pieces. A reading that fails becomes one
// unknown check named after the probe, whose message is the reading's error (by
// rule the failed call's name, a colon and the system's text), so the probe
// never fails.
template <class Facts>
class KitProbe final : public InfoProbe {
 public:
  using Read = std::function<Result<Facts>(const ContextPtr&)>;
  using Judge = std::function<std::vector<monitor::Check>(const Facts&)>;

  KitProbe(ProbeInfo info, Read read, Judge judge)
      : InfoProbe(std::move(info)), read_(std::move(read)), judge_(std::move(judge)) {}

  std::vector<monitor::Check> Check(const ContextPtr& ctx) override {
    Result<Facts> facts = read_(ctx);
    if (!facts)
      return {monitor::mkCheck(info().ID, info().Type, monitor::Status::Unknown, facts.error().text())};
    return judge_(*facts);
  }

 private:
  Read read_;
  Judge judge_;
};

template <class Facts>
monitor::ProbePtr makeProbe(ProbeInfo info, typename KitProbe<Facts>::Read read,
                            typename KitProbe<Facts>::Judge judge) {
  return std::make_shared<KitProbe<Facts>>(std::move(info), std::move(read), std::move(judge));
}

}  // namespace korvid::probes
