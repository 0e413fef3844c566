// What each backend implements of runProcess: the run of a program already
// found, once the shared checks (the program's lookup, a context already ended)
// have passed.
#pragma once

#include <string>

#include "platform/process/child_process.h"

namespace korvid::platform {

ChildOutput runFound(const ContextPtr& ctx, const ChildCommand& cmd, const std::string& program);

}  // namespace korvid::platform
