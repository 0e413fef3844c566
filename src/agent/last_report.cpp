/*
 * Builds a record of each report attempt and hands it to the state store, either written at once
 * or left for a later write. The time of the last success is read back at construction, so it
 * survives a restart. The record used for comparison starts empty in each run.
 */
#include "agent/last_report.h"

#include "base/json_record.h"
#include "platform/http/shown_url.h"

namespace korvid::agent {

template <RecordOf<LastReport> R, class Members>
void jsonMembers(R& r, Members& m) {
  m("at", r.At);
  m("sent", r.Sent);
  m("error", r.Failure, written::unlessEmpty);
  m("status", r.Status);
  m("url", r.URL);
  m("last_sent", r.LastSent, written::unlessAbsent);
}

void writeJson(JsonWriter& w, const LastReport& r) { writeRecord(w, r); }
Error readJson(const Json& j, LastReport& r) { return readRecord(j, "last report", r); }

namespace {

// The first max bytes of s, cut before a UTF-8 sequence rather than through it.
std::string cutText(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // With max 512 and a three-byte character at bytes 511 to 513, s[512] is a continuation byte, so
  // n steps back to 511 and the character is left out whole.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "…";
}

bool sameOutcome(const LastReport& a, const LastReport& b) {
  return a.Sent == b.Sent && a.Failure == b.Failure && a.Status == b.Status;
}

}  // namespace

LastReportKeeper::LastReportKeeper(state::StatePtr st, std::string url)
    : st_(std::move(st)), url_(platform::redactedURL(url)) {
  LastReport before;
  if (state::Get(st_, std::string(kLastReportSection), before)) lastSent_ = before.LastSent;
}

Error LastReportKeeper::record(Instant at, const Error& failure, monitor::Status status) {
  LastReport r;
  r.At = at.wallOnly();
  r.Sent = !failure;
  if (failure) r.Failure = cutText(failure.text(), kMaxLastReportErrorBytes);
  r.Status = monitor::statusName(status);
  r.URL = url_;
  // Set before the copy below, so a report that went through carries its own time and a failed one
  // the time of the last success.
  if (r.Sent) lastSent_ = r.At;
  r.LastSent = lastSent_;

  const bool news = !kept_ || !sameOutcome(*kept_, r);
  kept_ = r;
  const std::string section(kLastReportSection);
  if (news) return state::PutNow(st_, section, r);
  state::Put(st_, section, r);
  return {};
}

}  // namespace korvid::agent
