// The service's logger sink: records of level warn and above become warning
// events of the Windows event log. A hung or failing event log must never stall
// the agent, so records are queued (a bounded queue, dropped when full) and
// written by a task of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/duration.h"
#include "base/log.h"
#include "base/log_text.h"
#include "platform/service/eventlog.h"

namespace korvid::agent {

inline constexpr size_t kEventQueueCapacity = 256;

class EventlogWriter : public LogSink {
 public:
  // log may be null: records and events are then dropped.
  explicit EventlogWriter(std::shared_ptr<platform::EventLog> log, Level min = Level::Warn,
                          size_t capacity = kEventQueueCapacity);
  ~EventlogWriter() override;
  EventlogWriter(const EventlogWriter&) = delete;
  EventlogWriter& operator=(const EventlogWriter&) = delete;

  bool enabled(Level l) const override { return l >= min_; }
  // The record's key=value line as one warning event. Never fails or waits.
  void write(const LogRecord& r) override;
  // An event of any type, queued like a record.
  void event(platform::EventType type, std::string text);

  // Takes nothing more, writes what is queued for at most grace, then lets the
  // event source go. Later records are dropped.
  void close(Duration grace);

  // Records and events lost to a full queue or to closing.
  size_t dropped() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
  Level min_;
};

}  // namespace korvid::agent
