// How many threads this process has, for the benches and the tests that check
// the agent does not gain threads as it runs.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace korvid::platform {

Result<size_t> processThreadCount();

}  // namespace korvid::platform
