// The JSON form of a threshold rule's bounds, apart from config.cpp so that the
// command-line parsers do not pull in the encoder.
#include "monitor/config.h"

namespace korvid::monitor {

void writeJson(JsonWriter& w, const Threshold& t) {
  w.beginObject();
  if (t.Warn) {
    w.key("warn");
    w.number(*t.Warn);
  }
  if (t.Crit) {
    w.key("crit");
    w.number(*t.Crit);
  }
  w.endObject();
}

Error readJson(const Json& j, Threshold& t) {
  if (Error e = expectObject(j, "threshold")) return e;
  if (j.is_null()) return {};
  if (Error e = readMember(j, "warn", t.Warn)) return e;
  return readMember(j, "crit", t.Crit);
}

}  // namespace korvid::monitor
