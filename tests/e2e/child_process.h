// A child process for end-to-end tests: its standard output is read line by
// line, its standard error goes to a file, and it never outlives its owner
// (stopped by the destructor, and killed by the kernel if the test process dies).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace korvid::e2e {

class ChildProcess {
 public:
  // argv[0] is the executable's path.
  static Result<std::unique_ptr<ChildProcess>> Start(const std::vector<std::string>& argv,
                                                     const std::string& stderrPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line end; nothing when the
  // output ended or no full line came within wait.
  std::optional<std::string> readLine(std::chrono::milliseconds wait);

  // Sends SIGTERM, waits up to grace, then SIGKILL. The exit code, or 128 plus
  // the signal number when a signal ended it. Later calls return the same.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // The exit code once the process ended on its own within wait.
  std::optional<int> waitExit(std::chrono::milliseconds wait);

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
  bool reap(bool block);

  pid_t pid_;
  int out_;
  std::string pending_;
  std::optional<int> exit_;
};

// The whole content of a file, empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace korvid::e2e
