// The agent's JSON text rules: a hand-written writer (member order as written,
// HTML-safe escaping, invalid UTF-8 to U+FFFD, shortest round-trip doubles with
// the plain/exponent switch at 1e-6 and 1e21, non-finite numbers refused), the
// re-indenting used by the state file, and raw-member access that keeps bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvid {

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
  void raw(std::string_view json);  // a JSON value, validated and compacted

  bool failed() const { return static_cast<bool>(err_); }
  const Error& error() const { return err_; }
  // The text, or the first error met while writing.
  Result<std::string> finish() const;

 private:
  void beforeValue();
  void fail(const std::string& why);
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool afterKey_ = false;
  Error err_;
};

// A JSON string literal with the agent's escaping.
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
