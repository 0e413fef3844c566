// The JSON records of the exchanges and the small rules around them.
#include <algorithm>

#include "base/json_record.h"
#include "link/key_text.h"
#include "link/push.h"

namespace korvid::link {
namespace {

// The form of the inventory member: the JSON value its owner encoded, written
// as that value and read back as its compact text.
struct RawText;

// The dereference relies on jsonMembers pairing this view with written::unlessAbsent: an empty
// optional has no text to write.
void writeJson(JsonWriter& w, JsonView<RawText, const std::optional<std::string>> v) { w.raw(*v.field); }

Error readJson(const Json& j, JsonView<RawText, std::optional<std::string>> v) {
  // Null leaves the field as it was. Otherwise dump() without an indent drops the spacing between
  // tokens, so { "a": 1 } is kept as {"a":1}.
  if (!j.is_null()) v.field = j.dump();
  return {};
}

}  // namespace

// This one list drives both writeJson and readJson through writeRecord and readRecord, so renaming
// a member here changes both directions at once.
template <RecordOf<Report> R, class Members>
void jsonMembers(R& r, Members& m) {
  m("agent", r.Agent);
  m("version", r.Version);
  m("host", r.Host, written::unlessEmpty);
  m("os", r.OS);
  m("elevated", r.Elevated);
  m("ts", r.TS);
  m("checks", r.Checks, written::nullWhenEmpty);
  m("config_version", r.ConfigVersion, written::unlessEmpty);
  m("inventory", viewAs<RawText>(r.Inventory), written::unlessAbsent);
}

template <RecordOf<ReportAnswer> R, class Members>
void jsonMembers(R& a, Members& m) {
  // Leaving out 0 loses nothing: Delay takes 0 as no cadence asked, which is also the field's
  // default.
  m("next_report", a.NextReport, written::unlessEmpty);
  m("refresh", a.Refresh, written::unlessEmpty);
  m("config", a.Config, written::unlessAbsent);
}

template <RecordOf<EnrollRequest> R, class Members>
void jsonMembers(R& r, Members& m) {
  m("host", r.Host);
  m("public_key", viewAs<Base64>(r.PublicKey), written::nullWhenEmpty);
}

template <RecordOf<EnrollResponse> R, class Members>
void jsonMembers(R& r, Members& m) {
  m("machine_id", r.MachineID);
}

void writeJson(JsonWriter& w, const Report& r) { writeRecord(w, r); }
Error readJson(const Json& j, Report& r) { return readRecord(j, "report", r); }
void writeJson(JsonWriter& w, const ReportAnswer& a) { writeRecord(w, a); }
Error readJson(const Json& j, ReportAnswer& a) { return readRecord(j, "report answer", a); }
void writeJson(JsonWriter& w, const EnrollRequest& r) { writeRecord(w, r); }
Error readJson(const Json& j, EnrollRequest& r) { return readRecord(j, "enrolment request", r); }
void writeJson(JsonWriter& w, const EnrollResponse& r) { writeRecord(w, r); }
Error readJson(const Json& j, EnrollResponse& r) { return readRecord(j, "enrolment response", r); }

// Built on the first call and then shared, so callers get a reference to the same error that
// Enroll wraps for a 409.
const Error& ErrAlreadyEnrolled() {
  static const Error err = Error::New("hôte déjà enrôlé dans ce parc");
  return err;
}

Duration Delay(const ReportAnswer& a) {
  // This test must come before the clamp, which would otherwise turn 0 into a 10 s cadence.
  if (a.NextReport <= 0) return Duration::zero();
  // 5 becomes 10, 120 stays as it is and 3600 becomes 300.
  const int64_t s = std::clamp<int64_t>(a.NextReport, 10, 300);
  return std::chrono::seconds(s);
}

std::string EnrollURL(std::string_view reportURL) {
  constexpr std::string_view suffix = "/report";
  // Both "/api/report" and "/api" end up as "/api/enroll".
  if (reportURL.ends_with(suffix)) reportURL.remove_suffix(suffix.size());
  return std::string(reportURL) + "/enroll";
}

}  // namespace korvid::link
