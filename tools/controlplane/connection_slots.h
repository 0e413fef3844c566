// Who holds the server's connection slots. A slot is taken at accept and given
// back when the connection ends; each address holds a bounded number. When
// every slot is taken, a newcomer takes the slot of a connection that is doing
// nothing for anyone: first a kept connection waiting for its next request,
// longest waiting first, then a connection that has not sent a byte yet,
// oldest first. A connection at work on a request is never pushed out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace korvid::cp {

class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State {
    Silent,   // accepted, nothing received yet
    Working,  // a request on its way in or its answer on its way out
    Waiting,  // answered, kept open for the next request
  };
  struct Admission {
    bool admitted = false;
    uint64_t id = 0;       // the newcomer's slot, when admitted
    uint64_t evicted = 0;  // the connection to close for it; 0 for none
  };

  ConnectionSlots(size_t total, size_t perAddress) : total_(total), perAddress_(perAddress) {}

  // A slot for a connection from address, in state Silent; its slot is given
  // back at once (release() of it does nothing more). An uncapped one (from a
  // load balancer, which carries many clients) passes the address's bound.
  Admission admit(const std::string& address, Clock::time_point now, bool capped = true);
  // The connection in slot id carries a client of this address (its balancer
  // named it): it counts for that address from now on. False, and nothing
  // changed, when that address holds its share already.
  bool reassign(uint64_t id, const std::string& address);
  void set(uint64_t id, State state, Clock::time_point now);
  void release(uint64_t id);

  size_t held() const { return slots_.size(); }

 private:
  struct Slot {
    std::string address;
    State state;
    Clock::time_point since;
  };
  using Queue = std::set<std::pair<Clock::time_point, uint64_t>>;
  Queue* queueOf(State s);
  bool full(const std::string& address) const;
  void unhold(const std::string& address);
  void unqueue(uint64_t id, const Slot& slot);

  size_t total_, perAddress_;
  uint64_t next_ = 1;
  std::unordered_map<uint64_t, Slot> slots_;
  std::unordered_map<std::string, size_t> perAddressHeld_;
  Queue waiting_, silent_;  // the ones that may be pushed out, oldest first
};

}  // namespace korvid::cp
