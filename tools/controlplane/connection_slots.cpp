/*
 * Tracks connections by number and picks which idle one gives way when all slots are taken. An
 * idle slot also sits in an ordered queue under its time and number, so the oldest is the first
 * element. The map, the queues and the count per address must change together.
 */
#include "connection_slots.h"

namespace korvid::cp {

ConnectionSlots::Queue* ConnectionSlots::queueOf(State s) {
  if (s == State::Waiting) return &waiting_;
  if (s == State::Silent) return &silent_;
  return nullptr;
}

// Must run before state or since changes: both are needed to find the queue entry.
void ConnectionSlots::unqueue(uint64_t id, const Slot& slot) {
  if (Queue* q = queueOf(slot.state)) q->erase({slot.since, id});
}

bool ConnectionSlots::full(const std::string& address) const {
  auto held = perAddressHeld_.find(address);
  return held != perAddressHeld_.end() && held->second >= perAddress_;
}

void ConnectionSlots::unhold(const std::string& address) {
  auto held = perAddressHeld_.find(address);
  if (held != perAddressHeld_.end() && --held->second == 0) perAddressHeld_.erase(held);
}

ConnectionSlots::Admission ConnectionSlots::admit(const std::string& address, Clock::time_point now, bool capped) {
  Admission a;
  // An uncapped connection skips this test but is still counted for its address.
  if (capped && full(address)) return a;
  if (slots_.size() >= total_) {
    Queue& from = !waiting_.empty() ? waiting_ : silent_;
    if (from.empty()) return a;
    a.evicted = from.begin()->second;
    // Frees the slot only in these books; the caller closes the evicted connection.
    release(a.evicted);
  }
  a.admitted = true;
  a.id = next_++;
  slots_.emplace(a.id, Slot{address, State::Silent, now});
  silent_.insert({now, a.id});
  ++perAddressHeld_[address];
  return a;
}

void ConnectionSlots::set(uint64_t id, State state, Clock::time_point now) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  unqueue(id, it->second);
  it->second.state = state;
  it->second.since = now;
  if (Queue* q = queueOf(state)) q->insert({now, id});
}

void ConnectionSlots::release(uint64_t id) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return;
  unqueue(id, it->second);
  unhold(it->second.address);
  slots_.erase(it);
}

bool ConnectionSlots::reassign(uint64_t id, const std::string& address) {
  auto it = slots_.find(id);
  if (it == slots_.end() || full(address)) return false;
  unhold(it->second.address);
  it->second.address = address;
  ++perAddressHeld_[address];
  return true;
}

}  // namespace korvid::cp
