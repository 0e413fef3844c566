// Placeholder until the command line lands.
#include "agent/entry.h"

#include <cstdio>

namespace korvid::agent {

int entry(int, char**) {
  std::printf("korvid %s (%s/%s)\n", KORVID_VERSION, "windows", "amd64");
  return 0;
}

}  // namespace korvid::agent
