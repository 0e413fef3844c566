#include "platform/platform.h"

namespace korvid::platform {

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// There is no Windows service control manager here.
bool startedByServiceManager() { return false; }

}  // namespace korvid::platform
