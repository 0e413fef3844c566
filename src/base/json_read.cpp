/*
 * Turns parsed JSON values into typed C++ values, returning an Error on a mismatch. The readJson
 * overloads share one pattern: null succeeds and leaves the target alone, a wrong kind goes
 * through wrongKind, and the target is assigned only after the checks pass. The integer and
 * duration overloads funnel into readInteger, which holds the range rules.
 */
#include "base/json_read.h"

#include <limits>

#include "base/text.h"

namespace korvid {
namespace {

Error wrongKind(const Json& j, std::string_view into) {
  return Error::New("json: cannot read " + std::string(j.type_name()) + " into " +
                    std::string(into));
}

// The number text of a non-integral JSON number for error messages.
std::string numberText(const Json& j) { return j.dump(); }

// Integers only come from integral JSON numbers: "1.5" or "1e3" is refused, as
// is any value outside the target's range.
template <class T>
Error readInteger(const Json& j, T& out, std::string_view into) {
  if (j.is_null()) return {};
  if (!j.is_number()) return wrongKind(j, into);
  auto outOfRange = [&] {
    return Error::New("json: cannot read number " + numberText(j) + " into " + std::string(into));
  };
  if (j.is_number_float()) return outOfRange();
  // nlohmann's parser stores non-negative integers as unsigned and negative ones as signed, so
  // both forms need a check. For int, 3000000000 exceeds 2147483647 here and is refused.
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return outOfRange();
    out = static_cast<T>(v);
    return {};
  }
  int64_t v = j.get<int64_t>();
  if constexpr (std::numeric_limits<T>::is_signed) {
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        v > static_cast<int64_t>(std::numeric_limits<T>::max()))
      return outOfRange();
  } else {
    // A uint64_t can hold any non-negative int64_t, so the sign is the whole test.
    if (v < 0) return outOfRange();
  }
  out = static_cast<T>(v);
  return {};
}

}  // namespace

const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(name));
  if (exact != obj.end()) return &exact.value();
  // nlohmann::json keeps its keys sorted, so with both ID and Id present and id asked for, ID
  // wins. The pointer refers into obj and lives no longer than that entry.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFoldAscii(it.key(), name)) return &it.value();
  return nullptr;
}

Error readJson(const Json& j, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return wrongKind(j, "string");
  out = j.get_ref<const std::string&>();
  return {};
}

Error readJson(const Json& j, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return wrongKind(j, "boolean");
  out = j.get<bool>();
  return {};
}

Error readJson(const Json& j, double& out) {
  if (j.is_null()) return {};
  if (!j.is_number()) return wrongKind(j, "number");
  out = j.get<double>();
  return {};
}

Error readJson(const Json& j, int64_t& out) { return readInteger(j, out, "integer"); }
Error readJson(const Json& j, int& out) { return readInteger(j, out, "integer"); }
Error readJson(const Json& j, uint64_t& out) { return readInteger(j, out, "unsigned integer"); }

Error readJson(const Json& j, Duration& out) {
  // Starting from the current count makes null a no-op, since readInteger then leaves n as it was.
  int64_t n = out.count();
  if (Error e = readInteger(j, n, "duration")) return e;
  out = Duration(n);
  return {};
}

Error readJson(const Json& j, Instant& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return wrongKind(j, "time");
  const std::string& text = j.get_ref<const std::string&>();
  auto t = Instant::parseRFC3339(text);
  if (!t) return Error::New("json: invalid RFC 3339 time " + quote(text));
  out = *t;
  return {};
}

Error expectObject(const Json& j, std::string_view what) {
  if (j.is_null() || j.is_object()) return {};
  return wrongKind(j, what);
}

}  // namespace korvid
