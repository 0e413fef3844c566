// A JSON record declared once: a record type gets one function, beside it in
// its own namespace,
//
//   template <RecordOf<Check> R, class Members>
//   void jsonMembers(R& c, Members& m) {
//     m("id", c.ID);                              // always written
//     m("unit", c.Unit, written::unlessEmpty);    // left out when empty
//   }
//
// and that list, in member order, drives both writeRecord and readRecord, so
// that a name or an omit rule cannot differ between the two directions.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/json.h"
#include "base/json_read.h"

namespace korvid {

// R is the record T, const (when written) or not (when read).
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// When a member is written. Reading ignores the rule: every member is read by
// readMember's rules (absent leaves the field as it was, null too for the
// types whose reader accepts it).
namespace written {
struct Always {};
struct UnlessEmpty {};    // left out when empty (see emptyValue)
struct UnlessAbsent {};   // an optional left out when it holds nothing
struct NullWhenEmpty {};  // written null when empty
inline constexpr Always always{};
inline constexpr UnlessEmpty unlessEmpty{};
inline constexpr UnlessAbsent unlessAbsent{};
inline constexpr NullWhenEmpty nullWhenEmpty{};
}  // namespace written

namespace json_record_detail {
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;
}  // namespace json_record_detail

// Zero, false, no text or no element; an optional that holds nothing or an
// empty value. Other types say it through their own empty().
template <class T>
bool emptyValue(const T& v) {
  if constexpr (json_record_detail::isOptional<T>) {
    return !v || emptyValue(*v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else {
    return v.empty();
  }
}

// A field written and read in another JSON form than its type's own (bytes as
// base64 text, say): Form names that form, and writeJson/readJson overloads on
// JsonView<Form, const F> and JsonView<Form, F>, beside Form, give it. F is the
// field's type, const when the record is written. The omit rules look at the
// field itself.
template <class Form, class F>
struct JsonView {
  F& field;
  bool empty() const { return emptyValue(field); }
  bool has_value() const
    requires json_record_detail::isOptional<std::remove_const_t<F>>
  {
    return field.has_value();
  }
};

template <class Form, class F>
JsonView<Form, F> viewAs(F& field) {
  return {field};
}

// The member visitor that writes.
class RecordWriter {
 public:
  explicit RecordWriter(JsonWriter& w) : w_(w) {}

  template <class T, class Rule = written::Always>
  void operator()(std::string_view name, const T& v, Rule = {}) {
    if constexpr (std::is_same_v<Rule, written::UnlessEmpty>) {
      if (emptyValue(v)) return;
    } else if constexpr (std::is_same_v<Rule, written::UnlessAbsent>) {
      if (!v.has_value()) return;
    }
    w_.key(name);
    if constexpr (std::is_same_v<Rule, written::NullWhenEmpty>) {
      if (emptyValue(v)) return w_.null();
    }
    writeJson(w_, v);
  }

 private:
  JsonWriter& w_;
};

// The member visitor that reads, by readMember's rules, stopping at the first
// error.
class RecordReader {
 public:
  explicit RecordReader(const Json& obj) : obj_(obj) {}

  // A field, or a JsonView of one.
  template <class T, class Rule = written::Always>
  void operator()(std::string_view name, T&& field, Rule = {}) {
    if (!err_) err_ = readMember(obj_, name, field);
  }

  const Error& error() const { return err_; }

 private:
  const Json& obj_;
  Error err_;
};

template <class R>
void writeRecord(JsonWriter& w, const R& r) {
  w.beginObject();
  RecordWriter m(w);
  jsonMembers(r, m);
  w.endObject();
}

// A record from a JSON object; null leaves it as it was, anything else but an
// object is "json: cannot read <kind> into <what>".
template <class R>
Error readRecord(const Json& j, std::string_view what, R& r) {
  if (Error e = expectObject(j, what)) return e;
  if (j.is_null()) return {};
  RecordReader m(j);
  jsonMembers(r, m);
  return m.error();
}

}  // namespace korvid
