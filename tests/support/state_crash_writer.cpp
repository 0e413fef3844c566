// Rewrites a state file as fast as it can, each time with a different size,
// until it is killed. The state crash test kills it at random moments and then
// checks that the file holds one complete content.
//
// Usage: state_crash_writer PATH READY_FD — one byte goes to READY_FD after the
// first complete write.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/state.h"

using namespace korvid;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_crash_writer PATH READY_FD\n");
    return 2;
  }
  Logger quiet;
  Result<state::StatePtr> opened = state::OpenState(argv[1], &quiet);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 3;
  }
  state::StatePtr s = *opened;
  int ready = std::atoi(argv[2]);
  for (int64_t seq = 1;; ++seq) {
    // The item count cycles, so the file grows and shrinks between writes.
    std::vector<std::string> items;
    for (int64_t i = 0, n = seq % 300 + 1; i < n; ++i)
      items.push_back("item-" + std::to_string(i) + "-of-" + std::to_string(seq));
    s->Put("data", items);
    if (Error e = s->PutNow("meta", std::map<std::string, int64_t>{{"seq", seq}})) {
      std::fprintf(stderr, "%s\n", e.text().c_str());
      return 1;
    }
    if (seq == 1 && ::write(ready, "r", 1) != 1) return 1;
  }
}
