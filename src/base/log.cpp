#include "base/log.h"

#include <cstdio>

#include "base/log_text.h"
#include "base/text.h"
#include "base/unicode.h"

namespace korvid {

std::string_view levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

namespace {

// As the reference text logger decides: an empty value, a blank, "=", a double
// quote or a control character, and any other character that is not printable
// or is a space in Unicode's sense (U+00A0, U+2000-U+200A, U+3000, U+00AD, U+200B
// ...), or that is not UTF-8 (U+FFFD included), so that a line always splits
// back into its keys and values.
bool needsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (size_t i = 0; i < v.size();) {
    Rune r = decodeRune(v, i);
    if (r.cp < 0 || r.cp == ' ' || r.cp == '"' || r.cp == '=' || r.cp == 0xFFFD || !isPrint(r.cp))
      return true;
    i += r.len;
  }
  return false;
}

void appendAttrs(std::string& out, const std::vector<Attr>& attrs) {
  for (const auto& a : attrs) {
    out += ' ';
    out += needsQuote(a.key) ? quote(a.key) : a.key;
    out += '=';
    out += needsQuote(a.value) ? quote(a.value) : a.value;
  }
}

}  // namespace

std::string plainText(const LogRecord& r) {
  std::string out = r.msg;
  appendAttrs(out, r.attrs);
  return out;
}

std::string keyValueLine(const LogRecord& r) {
  std::string out = "time=" + r.time.local().rfc3339() + " level=";
  out += levelName(r.level);
  out += " msg=";
  out += needsQuote(r.msg) ? quote(r.msg) : r.msg;
  appendAttrs(out, r.attrs);
  return out;
}

std::string consoleLine(const LogRecord& r) {
  Instant t = r.time.local();
  std::string stamp = t.rfc3339();  // YYYY-MM-DDTHH:MM:SS…
  std::string out = stamp.substr(0, 4) + "/" + stamp.substr(5, 2) + "/" + stamp.substr(8, 2) +
                    " " + stamp.substr(11, 8) + " ";
  out += levelName(r.level);
  out += ' ';
  out += r.msg;
  appendAttrs(out, r.attrs);
  return out + "\n";
}

ConsoleSink::ConsoleSink(std::function<void(std::string_view)> out, Level min)
    : out_(std::move(out)), min_(min) {
  if (!out_) out_ = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
  };
}

void ConsoleSink::write(const LogRecord& r) {
  std::string line = consoleLine(r);
  std::lock_guard lock(mu_);
  out_(line);
}

void MemorySink::write(const LogRecord& r) {
  std::lock_guard lock(mu_);
  records_.push_back(r);
}

std::vector<LogRecord> MemorySink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

void MemorySink::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

void Logger::log(Level l, std::string_view msg, std::vector<Attr> attrs) const {
  if (!sink_ || !sink_->enabled(l)) return;
  sink_->write(LogRecord{Instant::now(), l, std::string(msg), std::move(attrs)});
}

namespace {
// The one piece of process-wide mutable state: the default logger.
std::mutex& defaultMu() {
  static std::mutex mu;
  return mu;
}
Logger& defaultSlot() {
  static Logger l(std::make_shared<ConsoleSink>());
  return l;
}
}  // namespace

Logger defaultLogger() {
  std::lock_guard lock(defaultMu());
  return defaultSlot();
}

void setDefaultLogger(Logger l) {
  std::lock_guard lock(defaultMu());
  defaultSlot() = std::move(l);
}

}  // namespace korvid
