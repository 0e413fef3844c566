// What the child-process tests need to ask the operating system about the
// processes they start; one implementation per platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/process/process.h"

namespace korvid::testing {

// The test helper program (tests/helpers/child_helper.cpp), as a path this
// platform's runner accepts.
std::string childHelperPath();

// True when the process is gone (ended, or a zombie nobody reaps) within the wait.
bool processGone(int64_t pid, std::chrono::milliseconds within);

// Ends a process the test itself started.
void killProcess(int64_t pid);

// Sets a variable in this process's environment, so children inherit it.
void setEnvForTest(const std::string& name, const std::string& value);

// Puts PATH back as it was when the test ends.
class SavedPath {
 public:
  SavedPath() : saved_(platform::getEnv("PATH").value_or("")) {}
  SavedPath(const SavedPath&) = delete;
  SavedPath& operator=(const SavedPath&) = delete;
  ~SavedPath() { setEnvForTest("PATH", saved_); }

 private:
  std::string saved_;
};

}  // namespace korvid::testing
