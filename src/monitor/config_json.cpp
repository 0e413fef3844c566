// The JSON form of a threshold rule's bounds, apart from config.cpp so that the
// command-line parsers do not pull in the encoder.
#include "base/json_record.h"
#include "monitor/config.h"

namespace korvid::monitor {

template <RecordOf<Threshold> R, class Members>
void jsonMembers(R& t, Members& m) {
  m("warn", t.Warn, written::unlessAbsent);  // a bound of 0 is written
  m("crit", t.Crit, written::unlessAbsent);
}

void writeJson(JsonWriter& w, const Threshold& t) { writeRecord(w, t); }

Error readJson(const Json& j, Threshold& t) { return readRecord(j, "threshold", t); }

}  // namespace korvid::monitor
