// Whether a probe presents the identity the report relies on: its ID, its type
// and its own cadence.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/duration.h"
#include "monitor/check.h"

namespace korvid::testing {

inline ::testing::AssertionResult hasIdentity(const monitor::ProbePtr& p, const std::string& id,
                                              const std::string& type, std::optional<Duration> interval) {
  if (p->ID() != id) return ::testing::AssertionFailure() << "ID " << p->ID() << ", want " << id;
  if (p->Type() != type) return ::testing::AssertionFailure() << "Type " << p->Type() << ", want " << type;
  if (p->Interval() != interval)
    return ::testing::AssertionFailure() << "Interval "
                                         << (p->Interval() ? formatDuration(*p->Interval()) : "none")
                                         << ", want " << (interval ? formatDuration(*interval) : "none");
  return ::testing::AssertionSuccess();
}

}  // namespace korvid::testing
