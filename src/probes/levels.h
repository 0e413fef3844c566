// How a probe turns a measured value into a status. The probes need only the
// thresholds store's Level; taking it as a function keeps them testable with a
// scripted judge and free of the store's type.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "monitor/check.h"

namespace korvid::probes {

// Status of value for the check identifier id, given the probe's default bounds.
using LevelFn = std::function<monitor::Status(const std::string& id, double value,
                                              double warn, double crit)>;

// The defaults alone: crit at or above crit, else warn at or above warn, else ok.
// A NaN value compares with nothing and is ok.
monitor::Status defaultLevel(const std::string& id, double value, double warn, double crit);

// Asks fn, or the defaults when there is none.
inline monitor::Status level(const LevelFn& fn, const std::string& id, double value, double warn,
                             double crit) {
  return fn ? fn(id, value, warn, crit) : defaultLevel(id, value, warn, crit);
}

// The Level of a shared store (anything with Level(id, value, warn, crit)); no
// function when the store is absent, so the defaults apply as they are.
template <class Store>
LevelFn levelsOf(std::shared_ptr<Store> store) {
  if (!store) return {};
  return [store = std::move(store)](const std::string& id, double value, double warn,
                                    double crit) { return store->Level(id, value, warn, crit); };
}

}  // namespace korvid::probes
