// What korvid-cp answers a machine's next report with, as the machine page
// shows it: the pushed configuration (with its version) and the cadence asked.
#pragma once

#include <string>
#include <vector>

#include "answers.h"
#include "base/error.h"

namespace korvid::cp {

std::string pushedView(const Result<Answer>& answer);

// The disabled patterns the answer pushes; none when it pushes no configuration.
std::vector<std::string> pushedDisabled(const Answer& answer);

// The answer files refused, for the top of the fleet page; empty when none is.
std::string answerProblemsView(const std::vector<AnswerProblem>& problems);

}  // namespace korvid::cp
