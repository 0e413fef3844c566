/*
 * Puts the status check first, then appends the detection checks in the order received.
 */
#include "probes/eset/eset.h"

namespace korvid::probes {

std::vector<monitor::Check> judgeESET(const ESETFacts& f) {
  std::vector<monitor::Check> checks{esetStatusCheck(f.products)};
  checks.insert(checks.end(), f.detections.begin(), f.detections.end());
  return checks;
}

}  // namespace korvid::probes
