// Structured logging: a level, a French message and key/value attributes. The
// console form is one line per record on standard error, debug left out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/instant.h"

namespace korvid {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };
std::string_view levelName(Level l);  // DEBUG, INFO, WARN, ERROR

struct Attr {
  std::string key;
  std::string value;

  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(v) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const Error& e) : key(std::move(k)), value(e.text()) {}
  Attr(std::string k, Duration d) : key(std::move(k)), value(formatDuration(d)) {}
  Attr(std::string k, bool b) : key(std::move(k)), value(b ? "true" : "false") {}
  Attr(std::string k, int v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, long long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned long v) : key(std::move(k)), value(std::to_string(v)) {}
  Attr(std::string k, unsigned long long v) : key(std::move(k)), value(std::to_string(v)) {}
};

struct LogRecord {
  Instant time;
  Level level;
  std::string msg;
  std::vector<Attr> attrs;
};

// Where records go. Sinks guard themselves: loggers are shared across tasks.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(Level l) const = 0;
  virtual void write(const LogRecord& r) = 0;
};

// "2026/12/15 03:21:13 INFO message key=value", values quoted when they hold
// spaces, quotes, '=' or unprintable characters.
std::string consoleLine(const LogRecord& r);
// "message key=value …" without time or level (the event log adds its own).
std::string plainText(const LogRecord& r);

class ConsoleSink : public LogSink {
 public:
  explicit ConsoleSink(std::function<void(std::string_view)> out = nullptr,
                       Level min = Level::Info);
  bool enabled(Level l) const override { return l >= min_; }
  void write(const LogRecord& r) override;

 private:
  std::function<void(std::string_view)> out_;
  Level min_;
  std::mutex mu_;
};

// Keeps every record; for tests and for callers that inspect what was logged.
class MemorySink : public LogSink {
 public:
  bool enabled(Level) const override { return true; }
  void write(const LogRecord& r) override;
  std::vector<LogRecord> records() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<LogRecord> records_;
};

class Logger {
 public:
  Logger() = default;  // discards everything
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  // Whether a record at this level would be written anywhere. A caller whose
  // attributes cost something to format asks first.
  bool enabled(Level l) const { return sink_ && sink_->enabled(l); }

  void log(Level l, std::string_view msg, std::vector<Attr> attrs = {}) const;
  void debug(std::string_view msg, std::vector<Attr> attrs = {}) const {
    log(Level::Debug, msg, std::move(attrs));
  }
  void info(std::string_view msg, std::vector<Attr> attrs = {}) const {
    log(Level::Info, msg, std::move(attrs));
  }
  void warn(std::string_view msg, std::vector<Attr> attrs = {}) const {
    log(Level::Warn, msg, std::move(attrs));
  }
  void error(std::string_view msg, std::vector<Attr> attrs = {}) const {
    log(Level::Error, msg, std::move(attrs));
  }
  const std::shared_ptr<LogSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<LogSink> sink_;
};

// The process-wide default logger (console on standard error until replaced).
Logger defaultLogger();
void setDefaultLogger(Logger l);

}  // namespace korvid
