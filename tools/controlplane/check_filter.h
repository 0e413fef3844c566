// The machine page's filters, read from its query string: a status and a text
// that the check's ID, message or details must contain (case aside).
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "monitor/check.h"

namespace korvid::cp {

// Longest filter text accepted; a longer one is refused, not cut.
inline constexpr size_t kMaxFilterText = 200;

struct CheckFilter {
  std::optional<monitor::Status> status;  // none: every status
  std::string text;                       // empty: any text
};

// The filter of a request ("status" and "q"); an error names the bad parameter.
Result<CheckFilter> checkFilterOf(const httplib::Request& req);

bool matches(const CheckFilter& f, const monitor::Check& c);

}  // namespace korvid::cp
