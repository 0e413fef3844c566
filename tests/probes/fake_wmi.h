// WMI result objects and a scripted wmiEach for the probes' unit tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/wmi.h"

namespace korvid::testing {

inline platform::Variant wmiText(std::string s) {
  return {platform::vt::BSTR, 0, std::move(s)};
}
inline platform::Variant wmiI4(int32_t n) {
  return {platform::vt::I4, static_cast<uint32_t>(n), ""};
}

// An object whose properties are the given values; any other name fails to read,
// as an unknown property does.
class FakeWmiObject final : public platform::WmiObject {
 public:
  FakeWmiObject(std::map<std::string, Result<platform::Variant>> props) : props_(std::move(props)) {}
  Result<platform::Variant> property(std::string_view name) const override {
    auto it = props_.find(std::string(name));
    if (it == props_.end()) return Error::New("Unknown name. (0x80020006)");
    return it->second;
  }

 private:
  std::map<std::string, Result<platform::Variant>> props_;
};

// Answers one query with the given objects, or fails without visiting any; keeps
// what it was asked.
struct ScriptedWmi {
  std::vector<FakeWmiObject> objects;
  Error fail;
  std::vector<std::pair<std::string, std::string>> asked;  // namespace, query

  auto fn() {
    return [this](const std::string& ns, const std::string& query,
                  const platform::WmiVisitor& visit) {
      asked.emplace_back(ns, query);
      if (fail) return fail;
      for (const auto& o : objects) visit(o);
      return Error();
    };
  }
};

}  // namespace korvid::testing
