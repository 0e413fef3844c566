// What korvid-cp answers a machine's next report with, as the machine page
// shows it: the pushed configuration (with its version) and the cadence asked.
#pragma once

#include <string>

#include "answers.h"
#include "base/error.h"

namespace korvid::cp {

std::string pushedView(const Result<Answer>& answer);

}  // namespace korvid::cp
