// What the backup probes ask of the machine; tests script every answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/instant.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "platform/registry_value.h"

namespace korvid::probes {

// A set of replaceable calls: a default-built object reaches the platform functions, and assigning
// a member redirects that call for this object alone.
struct VeeamCalls {
  std::function<bool()> elevated = platform::isElevated;
  std::function<platform::ChildOutput(const ContextPtr&, const platform::ChildCommand&)> run =
      platform::runProcess;
  std::function<Result<std::string>(const std::string&, const std::string&)> regString =
      platform::regString;
  std::function<bool(const std::string&)> fileExists = platform::fileExists;
  // The result is optional, so callers must test it before using the path.
  std::function<std::optional<std::string>(const std::string&)> lookPath = platform::lookPath;
  // Wrapped in a lambda so that the clock is read at each call, not when the object is built.
  std::function<Instant()> now = [] { return Instant::now(); };
};

}  // namespace korvid::probes
