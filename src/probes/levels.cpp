/*
 * Grades a value crit first: 95 against bounds 80 and 90 meets both, so crit.
 */
#include "probes/levels.h"

namespace korvid::probes {

monitor::Status defaultLevel(const std::string&, double value, double warn, double crit) {
  if (value >= crit) return monitor::Status::Crit;
  if (value >= warn) return monitor::Status::Warn;
  return monitor::Status::OK;
}

}  // namespace korvid::probes
