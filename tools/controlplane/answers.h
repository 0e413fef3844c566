// What the control plane says back to a report. Answer files are read at each
// report, so a test can change them between two reports.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace korvid::cp {

struct Answer {
  int status = 204;
  std::string body;
  std::string contentType;
};

class AnswerSource {
 public:
  // dir empty: no answer files. failStatus above 0 overrides every file.
  AnswerSource(std::string dir, int failStatus, size_t failBodyBytes)
      : dir_(std::move(dir)), failStatus_(failStatus), failBodyBytes_(failBodyBytes) {}

  // The answer to a report of this machine (empty for a fleet-key report) in this
  // fleet: the first of <machine>.json, fleet-<fleet>.json, default.json; 204 with
  // no body when there is none. A file that cannot be used is an error naming it.
  Result<Answer> answerFor(const std::string& machine, const std::string& fleet) const;

 private:
  std::string dir_;
  int failStatus_;
  size_t failBodyBytes_;
};

// A readable text body of exactly n bytes, for simulated failures.
std::string fillerText(size_t n);

}  // namespace korvid::cp
