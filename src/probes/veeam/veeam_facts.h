// What the backup probes ask of the machine; tests script every answer.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/instant.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"
#include "platform/process/program_search.h"
#include "platform/system/registry_value.h"

namespace korvid::probes {

struct VeeamCalls {
  std::function<bool()> elevated = platform::isElevated;
  std::function<platform::ChildOutput(const ContextPtr&, const platform::ChildCommand&)> run =
      platform::runProcess;
  std::function<Result<std::string>(const std::string&, const std::string&)> regString =
      platform::regString;
  std::function<bool(const std::string&)> fileExists = platform::fileExists;
  // The agent's rights pass to the tools it starts: the event log tool and
  // Windows PowerShell come from the system folder, and the search for
  // PowerShell 7 passes over folders others than the administrators can write.
  std::function<std::optional<std::string>(const std::string&)> systemProgram =
      platform::systemProgram;
  std::function<std::optional<std::string>(const std::string&)> lookTrustedPath =
      platform::lookTrustedPath;
  std::function<Instant()> now = [] { return Instant::now(); };
};

}  // namespace korvid::probes
