// The JSON form of statuses and checks, kept apart from check.cpp so that code
// using only the check model does not pull in the encoder.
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

void writeJson(JsonWriter& w, const Check& c) {
  w.beginObject();
  w.key("id");
  w.string(c.ID);
  w.key("type");
  w.string(c.Type);
  w.key("status");
  writeJson(w, c.status);
  if (c.Value != 0) {
    w.key("value");
    w.number(c.Value);
  }
  if (!c.Unit.empty()) {
    w.key("unit");
    w.string(c.Unit);
  }
  if (!c.Msg.empty()) {
    w.key("msg");
    w.string(c.Msg);
  }
  w.key("ts");
  w.string(c.TS.rfc3339());
  if (c.Detail && !c.Detail->empty()) {
    w.key("detail");
    w.beginObject();
    for (const auto& [k, v] : *c.Detail) {
      w.key(k);
      w.string(v);
    }
    w.endObject();
  }
  w.endObject();
}

Error readJson(const Json& j, Check& c) {
  if (Error e = expectObject(j, "check")) return e;
  if (j.is_null()) return {};
  Error e;
  if ((e = readMember(j, "id", c.ID)) || (e = readMember(j, "type", c.Type)) ||
      (e = readMember(j, "status", c.status)) || (e = readMember(j, "value", c.Value)) ||
      (e = readMember(j, "unit", c.Unit)) || (e = readMember(j, "msg", c.Msg)) ||
      (e = readMember(j, "ts", c.TS)))
    return e;
  std::optional<DetailMap> detail = c.Detail;
  if ((e = readMember(j, "detail", detail))) return e;
  c.Detail = std::move(detail);
  return {};
}

}  // namespace korvid::monitor
