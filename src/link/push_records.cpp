// The JSON records of the exchanges and the small rules around them.
#include "link/push.h"

#include <algorithm>

namespace korvid::link {

void writeJson(JsonWriter& w, const Report& r) {
  w.beginObject();
  w.key("agent");
  w.string(r.Agent);
  w.key("version");
  w.string(r.Version);
  if (!r.Host.empty()) {
    w.key("host");
    w.string(r.Host);
  }
  w.key("os");
  w.string(r.OS);
  w.key("elevated");
  w.boolean(r.Elevated);
  w.key("ts");
  w.string(r.TS.rfc3339());
  w.key("checks");
  if (r.Checks.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const monitor::Check& c : r.Checks) monitor::writeJson(w, c);
    w.endArray();
  }
  if (!r.ConfigVersion.empty()) {
    w.key("config_version");
    w.string(r.ConfigVersion);
  }
  if (r.Inventory) {
    w.key("inventory");
    w.raw(*r.Inventory);
  }
  w.endObject();
}

Error readJson(const Json& j, Report& r) {
  if (Error e = expectObject(j, "report")) return e;
  if (j.is_null()) return {};
  Error e;
  if ((e = readMember(j, "agent", r.Agent)) || (e = readMember(j, "version", r.Version)) ||
      (e = readMember(j, "host", r.Host)) || (e = readMember(j, "os", r.OS)) ||
      (e = readMember(j, "elevated", r.Elevated)) || (e = readMember(j, "ts", r.TS)))
    return e;
  if (const Json* checks = member(j, "checks"); checks && !checks->is_null()) {
    if (!checks->is_array()) return Error::New("checks: json: cannot read " +
                                               std::string(checks->type_name()) + " into list");
    std::vector<monitor::Check> list;
    for (const Json& c : *checks) {
      monitor::Check one;
      if ((e = monitor::readJson(c, one))) return Error::Wrap("checks: " + e.text(), e);
      list.push_back(std::move(one));
    }
    r.Checks = std::move(list);
  }
  if ((e = readMember(j, "config_version", r.ConfigVersion))) return e;
  if (const Json* inv = member(j, "inventory"); inv && !inv->is_null()) r.Inventory = inv->dump();
  return {};
}

void writeJson(JsonWriter& w, const ReportAnswer& a) {
  w.beginObject();
  if (a.NextReport != 0) {
    w.key("next_report");
    w.integer(a.NextReport);
  }
  if (!a.Refresh.empty()) {
    w.key("refresh");
    korvid::writeJson(w, a.Refresh);
  }
  if (a.Config) {
    w.key("config");
    writeJson(w, *a.Config);
  }
  w.endObject();
}

Error readJson(const Json& j, ReportAnswer& a) {
  if (Error e = expectObject(j, "report answer")) return e;
  if (j.is_null()) return {};
  Error e;
  if ((e = readMember(j, "next_report", a.NextReport)) || (e = readMember(j, "refresh", a.Refresh)) ||
      (e = readMember(j, "config", a.Config)))
    return e;
  return {};
}

void writeJson(JsonWriter& w, const EnrollRequest& r) {
  w.beginObject();
  w.key("host");
  w.string(r.Host);
  w.key("public_key");
  if (r.PublicKey.empty())
    w.null();
  else
    w.string(base64Encode(r.PublicKey));
  w.endObject();
}

Error readJson(const Json& j, EnrollRequest& r) {
  if (Error e = expectObject(j, "enrolment request")) return e;
  if (j.is_null()) return {};
  if (Error e = readMember(j, "host", r.Host)) return e;
  std::optional<std::string> key;
  if (Error e = readMember(j, "public_key", key)) return e;
  if (key) {
    Result<Bytes> bytes = base64Decode(*key);
    if (!bytes) return Error::Wrap("public_key: " + bytes.error().text(), bytes.error());
    r.PublicKey = std::move(*bytes);
  }
  return {};
}

void writeJson(JsonWriter& w, const EnrollResponse& r) {
  w.beginObject();
  w.key("machine_id");
  w.string(r.MachineID);
  w.endObject();
}

Error readJson(const Json& j, EnrollResponse& r) {
  if (Error e = expectObject(j, "enrolment response")) return e;
  if (j.is_null()) return {};
  return readMember(j, "machine_id", r.MachineID);
}

const Error& ErrAlreadyEnrolled() {
  static const Error err = Error::New("hôte déjà enrôlé dans ce parc");
  return err;
}

Duration Delay(const ReportAnswer& a) {
  if (a.NextReport <= 0) return Duration::zero();
  const int64_t s = std::clamp<int64_t>(a.NextReport, 10, 300);
  return std::chrono::seconds(s);
}

std::string EnrollURL(std::string_view reportURL) {
  constexpr std::string_view suffix = "/report";
  if (reportURL.ends_with(suffix)) reportURL.remove_suffix(suffix.size());
  return std::string(reportURL) + "/enroll";
}

}  // namespace korvid::link
