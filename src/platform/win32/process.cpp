#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace korvid::platform {

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wargv) return args;
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

// The service host answers this once it wires the service dispatcher; until
// then every start is a console start.
bool startedByServiceManager() { return false; }

}  // namespace korvid::platform
