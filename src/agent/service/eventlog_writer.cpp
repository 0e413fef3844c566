#include "agent/service/eventlog_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace korvid::agent {

struct EventlogWriter::Shared {
  struct Item {
    platform::EventType type;
    std::string text;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<platform::EventLog> log;  // released by the writing task when it ends
  std::deque<Item> queue;
  size_t capacity = 0;
  size_t dropped = 0;
  bool closing = false;   // nothing more is taken
  bool abandon = false;   // the grace is over: what is queued is dropped
  bool finished = false;  // the writing task has let the source go

  void drain() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return !queue.empty() || closing; });
      if (abandon) {
        dropped += queue.size();
        queue.clear();
      }
      if (queue.empty()) break;
      Item item = std::move(queue.front());
      queue.pop_front();
      std::shared_ptr<platform::EventLog> target = log;
      lock.unlock();
      target->report(item.type, item.text);
      lock.lock();
    }
    log.reset();
    finished = true;
    cv.notify_all();
  }
};

EventlogWriter::EventlogWriter(std::shared_ptr<platform::EventLog> log, Level min, size_t capacity)
    : s_(std::make_shared<Shared>()), min_(min) {
  s_->capacity = capacity;
  if (!log) {
    s_->closing = s_->finished = true;
    return;
  }
  s_->log = std::move(log);
  // The task owns what it touches, so it may outlive the writer when the event
  // log hangs past the grace.
  std::thread([s = s_] { s->drain(); }).detach();
}

EventlogWriter::~EventlogWriter() { close(Duration::zero()); }

void EventlogWriter::write(const LogRecord& r) {
  if (!enabled(r.level)) return;
  event(platform::EventType::Warning, keyValueLine(r));
}

void EventlogWriter::event(platform::EventType type, std::string text) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->closing || s_->queue.size() >= s_->capacity) {
      ++s_->dropped;
      return;
    }
    s_->queue.push_back({type, std::move(text)});
  }
  s_->cv.notify_all();
}

void EventlogWriter::close(Duration grace) {
  std::unique_lock lock(s_->mu);
  s_->closing = true;
  s_->cv.notify_all();
  if (!s_->cv.wait_for(lock, grace, [&] { return s_->finished; })) {
    s_->abandon = true;
    s_->cv.notify_all();
  }
}

size_t EventlogWriter::dropped() const {
  std::lock_guard lock(s_->mu);
  return s_->dropped;
}

}  // namespace korvid::agent
