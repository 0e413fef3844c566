// Keeps the process's multithreaded COM apartment in being for as long as the
// owner lives. Each WMI query and update search still enters and leaves COM on
// its own thread; the hold only spares the process from building the apartment,
// and the helper apartment COM makes for objects that live in a single-threaded
// one, anew for every call. Under Wine each such helper apartment keeps an RPC
// endpoint open until the process ends, and once there are 64 of them every
// later COM call that crosses apartments waits forever (the WMI locator is one:
// the 64th query of a process hangs). Does nothing where there is no COM.
#pragma once

namespace korvid::platform {

class ComProcessHold {
 public:
  // A hold that could not be taken is no hold; COM then works as without it.
  ComProcessHold();
  ~ComProcessHold();
  ComProcessHold(const ComProcessHold&) = delete;
  ComProcessHold& operator=(const ComProcessHold&) = delete;

  bool held() const { return cookie_ != nullptr; }

 private:
  void* cookie_ = nullptr;
};

}  // namespace korvid::platform
