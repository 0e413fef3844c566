// The executable's entry: reads the command line, then prints the version or
// the unit, runs a service subcommand, hands the process to the service
// dispatcher, or runs the agent loop in the console; and fixes the exit code.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/loop.h"
#include "agent/options.h"
#include "agent/service/service_subcommand.h"
#include "agent/status/agent_status.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace korvid::agent {

// Exit codes.
inline constexpr int kExitOK = 0;
inline constexpr int kExitLoopFailed = 1;
inline constexpr int kExitUsage = 2;  // bad flag, failed subcommand, missing fleet key
inline constexpr int kExitStateUnreadable = 3;

// A first argument that starts with "-" is a flag; anything else (even an empty
// text) names a subcommand.
bool isFlag(const std::string& arg);

// Hands the process to the service dispatcher when the service control manager
// started it, and returns true once the dispatcher is done; false otherwise.
bool runAsServiceIfNeeded(const options& opts);

// When the service control manager started the process and the agent cannot
// start (no fleet key, a report URL refused): runs the dispatcher with a handler
// that reports the failure as an error event and stops, and returns true once
// done; false when the process was not started by the manager.
bool refuseAsServiceIfNeeded(const Error& why);

// The hand-offs, replaceable so that tests can watch what the entry decides.
struct EntryHooks {
  std::function<Error(const std::string&, const options&)> handleService =
      [](const std::string& name, const options& o) { return agent::handleService(name, o); };
  std::function<bool(const options&)> runAsServiceIfNeeded = agent::runAsServiceIfNeeded;
  std::function<bool(const Error&)> refuseAsServiceIfNeeded = agent::refuseAsServiceIfNeeded;
  // `korvid status`, which answers with its own exit code.
  std::function<int(const options&, std::ostream&)> status =
      [](const options& o, std::ostream& out) { return agent::showStatus(o, out); };
  // The -identity default; tests point it at a folder of their own.
  std::function<std::string()> defaultIdentityPath = agent::defaultIdentityPath;
  std::function<Error(const ContextPtr&, const Logger&, const options&)> run = agent::run;
  std::function<bool(const Error&)> isStateUnreadable = agent::isStateUnreadable;
};

// args are the arguments after the program name; returns the exit code.
int runEntry(std::vector<std::string> args, std::ostream& out, std::ostream& err,
             const EntryHooks& hooks);

int entry(int argc, char** argv);

}  // namespace korvid::agent
