// The agent's JSON text rules: a hand-written writer (member order as written,
// HTML-safe escaping, invalid UTF-8 to U+FFFD, shortest round-trip doubles with
// the plain/exponent switch at 1e-6 and 1e21, non-finite numbers refused), the
// re-indenting used by the state file, and raw-member access that keeps bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/instant.h"

namespace korvid {

// Writes one JSON value. Misuse (a key outside an object, a second top-level
// value, unclosed containers) and non-finite numbers make finish() fail; after
// the first error every call is ignored.
class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);  // the next value is this member's
  void string(std::string_view s);
  void number(double v);  // a non-finite value makes the whole encoding fail
  void integer(int64_t v);
  void uinteger(uint64_t v);
  void boolean(bool b);
  void null();
  void raw(std::string_view json);  // a JSON value, validated and compacted (bytes kept)

  bool failed() const { return static_cast<bool>(err_); }
  const Error& error() const { return err_; }
  // The text, or the first error met while writing.
  Result<std::string> finish() const&;
  // The same, handing over the writer's own text rather than a copy of it.
  Result<std::string> finish() &&;

 private:
  struct Frame {
    bool object;
    bool first;  // nothing written in it yet
  };
  bool beforeValue();  // false when the value must not be written
  Error unfinished() const;  // why the text is not (yet) one whole value
  void fail(const std::string& why);
  std::string out_;
  std::vector<Frame> open_;
  bool afterKey_ = false;
  bool done_ = false;  // a complete top-level value is written
  Error err_;
};

// writeJson overloads for the plain types, so that records and State::Put can
// write members generically. Durations are integer nanoseconds, instants RFC 3339
// text; an absent optional is null; maps are written in key order.
inline void writeJson(JsonWriter& w, const std::string& v) { w.string(v); }
inline void writeJson(JsonWriter& w, std::string_view v) { w.string(v); }
inline void writeJson(JsonWriter& w, const char* v) { w.string(v); }
inline void writeJson(JsonWriter& w, bool v) { w.boolean(v); }
inline void writeJson(JsonWriter& w, double v) { w.number(v); }
inline void writeJson(JsonWriter& w, int v) { w.integer(v); }
inline void writeJson(JsonWriter& w, long v) { w.integer(v); }
inline void writeJson(JsonWriter& w, long long v) { w.integer(v); }
inline void writeJson(JsonWriter& w, unsigned v) { w.uinteger(v); }
inline void writeJson(JsonWriter& w, unsigned long v) { w.uinteger(v); }
inline void writeJson(JsonWriter& w, unsigned long long v) { w.uinteger(v); }
inline void writeJson(JsonWriter& w, Duration v) { w.integer(v.count()); }
inline void writeJson(JsonWriter& w, const Instant& v) { w.string(v.rfc3339()); }

template <class T>
void writeJson(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    writeJson(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void writeJson(JsonWriter& w, const std::vector<T>& v) {
  w.beginArray();
  for (const auto& e : v) writeJson(w, e);
  w.endArray();
}

template <class T>
void writeJson(JsonWriter& w, const std::map<std::string, T>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) {
    w.key(k);
    writeJson(w, v);
  }
  w.endObject();
}

// The compact text of one value, or the encoding error.
template <class T>
Result<std::string> encodeJson(const T& v) {
  JsonWriter w;
  writeJson(w, v);
  return std::move(w).finish();
}

// A JSON string literal with the agent's escaping (\n \r \t, other control
// bytes as \u00XX, "<" ">" "&" U+2028 U+2029 as \u escapes, invalid UTF-8 bytes
// as \ufffd).
std::string jsonQuote(std::string_view s);
// The number text of a finite double (1e-07 → "1e-7", 1e21 → "1e+21", 0.1 → "0.1").
std::string jsonNumber(double v);

// True when text is exactly one JSON value (white space around it allowed).
bool validJson(std::string_view text);
// The same value without insignificant white space; strings and numbers keep their
// bytes. Fails on invalid JSON.
Result<std::string> compactJson(std::string_view text);
// Two-space indentation, one member or element per line, ": " after names, no
// final line end; empty objects and arrays stay "{}" and "[]".
Result<std::string> indentJson(std::string_view text);

// The members of a top-level JSON object as raw value texts (bytes as written);
// the literal null gives an empty map; anything else fails with a decoder message.
// A member repeated later replaces the earlier one.
Result<std::map<std::string, std::string>> rawMembers(std::string_view text);

}  // namespace korvid
