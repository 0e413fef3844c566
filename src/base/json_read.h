// Typed JSON reading on nlohmann/json, by the agent's rules: member names match
// field names without regard to case (an exact match preferred), unknown members
// are ignored, null leaves a field unset, a value of the wrong kind is an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/duration.h"
#include "base/error.h"
#include "base/instant.h"

namespace korvid {

using Json = nlohmann::json;

// Parses one JSON text; the error names the position and the cause.
Result<Json> parseJson(std::string_view text);

// The member for a field name: exact match first, else the first whose name
// equals it without regard to ASCII case. Null when absent or obj is no object.
const Json* member(const Json& obj, std::string_view name);

// Decoders: null leaves the target unchanged; the wrong kind gives an error
// naming the expected kind ("json: cannot read number into string").
Error readJson(const Json& j, std::string& out);
Error readJson(const Json& j, bool& out);
Error readJson(const Json& j, double& out);
Error readJson(const Json& j, int64_t& out);
Error readJson(const Json& j, int& out);
Error readJson(const Json& j, uint64_t& out);
Error readJson(const Json& j, Duration& out);  // a number of nanoseconds
Error readJson(const Json& j, Instant& out);   // RFC 3339 text

template <class T>
Error readJson(const Json& j, std::optional<T>& out);
template <class T>
Error readJson(const Json& j, std::vector<T>& out);
template <class T>
Error readJson(const Json& j, std::map<std::string, T>& out);

template <class T>
Error readJson(const Json& j, std::optional<T>& out) {
  if (j.is_null()) return {};
  T v{};
  if (out) v = *out;
  if (Error e = readJson(j, v)) return e;
  out = std::move(v);
  return {};
}

template <class T>
Error readJson(const Json& j, std::vector<T>& out) {
  if (j.is_null()) return {};
  if (!j.is_array()) return Error::New("json: cannot read " + std::string(j.type_name()) + " into list");
  std::vector<T> v;
  v.reserve(j.size());
  for (const auto& e : j) {
    T item{};
    if (Error err = readJson(e, item)) return err;
    v.push_back(std::move(item));
  }
  out = std::move(v);
  return {};
}

template <class T>
Error readJson(const Json& j, std::map<std::string, T>& out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Error::New("json: cannot read " + std::string(j.type_name()) + " into map");
  std::map<std::string, T> m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    T item{};
    if (Error err = readJson(it.value(), item)) return err;
    m[it.key()] = std::move(item);
  }
  out = std::move(m);
  return {};
}

// Reads the member named like the field into target, when present.
template <class T>
Error readMember(const Json& obj, std::string_view name, T& target) {
  const Json* m = member(obj, name);
  if (!m) return {};
  if (Error e = readJson(*m, target)) return Error::Wrap(std::string(name) + ": " + e.text(), e);
  return {};
}

// The object check that record decoders start with (null is accepted, as unset).
Error expectObject(const Json& j, std::string_view what);

}  // namespace korvid
