// Outside programs run with captured output and bound to a context. The program
// gets exactly the arguments given, never through a shell; when the context ends
// first, the program and every process it started are killed (a job object on
// Windows, a process group elsewhere), so nothing it spawned outlives the run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace korvid::platform {

struct ChildCommand {
  // A bare name is looked up through the program search path (lookPath); a name
  // with a folder in it is taken as it is.
  std::string program;
  // The arguments after the program's own name, passed exactly (on Windows the
  // command line is quoted so the usual argument parsing gives them back).
  std::vector<std::string> args;
  // Variables set over the inherited environment, replacing inherited ones of
  // the same name (compared without regard to case on Windows).
  std::vector<std::pair<std::string, std::string>> env;
  // Once the program has ended or been killed, how long its output is still
  // awaited: a process that escaped the kill may hold the pipes open.
  Duration grace = 5s;
  // Bytes kept per stream; a program that writes more is killed and the run
  // fails, so a runaway tool cannot fill the agent's memory.
  size_t maxOutput = 8u << 20;
};

struct ChildOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  bool started = false;
  // The exit status, once the program ended on its own.
  std::optional<int> exitCode;
  // None when the program ran and exited with status 0. Otherwise why not: it
  // could not start, it exited with another status ("statut de sortie 1"), the
  // context ended (the context's own error), or its output was too long or
  // not closed in time.
  Error error;
};

ChildOutput runProcess(const ContextPtr& ctx, const ChildCommand& cmd);

// The full path of a program found through the search path (PATH; on Windows
// also trying the PATHEXT extensions); nothing when not found. The current
// folder is never searched unless PATH names it.
std::optional<std::string> lookPath(const std::string& name);

// True when path names an existing file (not a folder).
bool fileExists(const std::string& path);

// Texts shared by both backends.
Error exitStatusError(int code);
Error outputTooLongError(const std::string& program, size_t limit);
Error outputNotClosedError(const std::string& program, Duration grace);
Error notFoundError(const std::string& program);

}  // namespace korvid::platform
