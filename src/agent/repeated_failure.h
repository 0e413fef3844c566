// A failure that comes back at every turn is logged once, until its text
// changes or the operation succeeds again.
#pragma once

#include <string>

#include "base/error.h"

namespace korvid::agent {

class RepeatedFailure {
 public:
  // Whether this failure is worth a log line: the first, or a different text.
  bool fresh(const Error& e) {
    if (e.text() == last_) return false;
    last_ = e.text();
    return true;
  }
  // The operation succeeded: its next failure is news again.
  void cleared() { last_.clear(); }

 private:
  std::string last_;
};

}  // namespace korvid::agent
