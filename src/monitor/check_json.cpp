// The JSON form of statuses and checks, kept apart from check.cpp so that code
// using only the check model does not pull in the encoder.
#include "base/json_record.h"
#include "base/text.h"
#include "monitor/check.h"

namespace korvid::monitor {

void writeJson(JsonWriter& w, Status s) { w.string(statusName(s)); }

Error readJson(const Json& j, Status& s) {
  if (!j.is_string())
    return Error::New("json: cannot read " + std::string(j.type_name()) + " into status");
  const std::string& name = j.get_ref<const std::string&>();
  for (Status v : {Status::OK, Status::Unknown, Status::Warn, Status::Crit}) {
    if (name == statusName(v)) {
      s = v;
      return {};
    }
  }
  return Error::New("unknown status: " + quote(name));
}

template <RecordOf<Check> R, class Members>
void jsonMembers(R& c, Members& m) {
  m("id", c.ID);
  m("type", c.Type);
  m("status", c.status);
  m("value", c.Value, written::unlessEmpty);
  m("unit", c.Unit, written::unlessEmpty);
  m("msg", c.Msg, written::unlessEmpty);
  m("ts", c.TS);
  m("detail", c.Detail, written::unlessEmpty);  // absent or without keys
}

void writeJson(JsonWriter& w, const Check& c) { writeRecord(w, c); }

Error readJson(const Json& j, Check& c) { return readRecord(j, "check", c); }

}  // namespace korvid::monitor
