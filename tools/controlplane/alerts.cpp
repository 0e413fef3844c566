/*
 * Turns an alert event into the JSON body for a webhook, works out when a failed delivery is tried
 * again, and masks a webhook URL for display. eventBody chooses between the event's separate
 * members and one French sentence, and both are written by jsonOf, which does the escaping. No
 * state is kept here: the caller supplies the attempt count and the times.
 */
#include "alerts.h"

#include <algorithm>

#include "base/json.h"
#include "html.h"

namespace korvid::cp {

namespace {

std::string jsonOf(const std::vector<std::pair<const char*, std::string_view>>& members) {
  JsonWriter w;
  w.beginObject();
  for (const auto& [k, v] : members) {
    w.key(k);
    w.string(v);
  }
  w.endObject();
  // Only strings are written, and the writer replaces bytes that are not UTF-8.
  auto text = std::move(w).finish();
  return text ? *text : "{}";
}

}  // namespace

std::string clippedUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // end is the first byte left out. Cutting "aé" (3 bytes) to 2 finds the second byte of é there,
  // steps back to 1 and gives "a".
  size_t end = max;
  // Back off continuation bytes so that no sequence is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string eventJson(const AlertEvent& e, std::string_view link) {
  return jsonOf({{"event", e.kind},
                 {"id", e.id},
                 {"machine", e.machine},
                 {"host", e.host},
                 {"check", e.check},
                 {"old_status", e.oldStatus},
                 {"new_status", e.newStatus},
                 {"message", e.message},
                 {"link", link}});
}

std::string eventText(const AlertEvent& e, std::string_view link) {
  // An event without a host name is still attributable, by the machine's id.
  const std::string who = e.host.empty() ? e.machine : e.host;
  std::string text;
  if (e.kind == "silent") text = "korvid: " + who + " est silencieux (dernier état " + e.oldStatus + ")";
  else if (e.kind == "back") text = "korvid: " + who + " rapporte de nouveau : " + e.newStatus;
  else if (e.kind == "test") text = "korvid: événement de test";
  else text = "korvid: " + who + " passe de " + e.oldStatus + " à " + e.newStatus;
  if (!e.check.empty()) text += " — " + e.check;
  if (!e.message.empty()) text += " : " + e.message;
  if (!link.empty()) text += " " + std::string(link);
  return jsonOf({{"text", text}});
}

std::string eventBody(const AlertEvent& e, std::string_view link, bool plainText) {
  return plainText ? eventText(e, link) : eventJson(e, link);
}

std::optional<int64_t> nextTryMs(const RetryPolicy& p, int attempts, int64_t createdMs, int64_t nowMs) {
  const int64_t giveUpAt = createdMs + toMillis(p.giveUpAfter);
  if (nowMs >= giveUpAt) return std::nullopt;
  // A delay of 0 would stay 0 however often it doubled, so it starts at 1 ms or more.
  int64_t delay = std::max<int64_t>(toMillis(p.firstRetry), 1);
  const int64_t cap = std::max(toMillis(p.maxDelay), delay);
  // With the default policy the first failure waits 10 s, the second 20 s, the sixth 320 s and the
  // seventh 600 s, the cap in place of 640. The loop ends at the cap, so a high attempt count
  // costs no more turns.
  for (int i = 1; i < attempts && delay < cap; ++i) delay = std::min(delay * 2, cap);
  // A last try just before the end rather than none at all.
  return std::min(nowMs + std::min(delay, cap), giveUpAt);
}

std::string shownWebhook(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t hostAt = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostAt);
  if (hostEnd == std::string_view::npos) hostEnd = url.size();
  std::string_view authority = url.substr(hostAt, hostEnd - hostAt);
  std::string out(url.substr(0, hostAt));
  // The last '@' ends the user part, so a password that itself holds an '@' is hidden whole.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    out += "…@";
    authority.remove_prefix(at + 1);
  }
  out += authority;
  // Chat tools keep their token in the path as often as in the query.
  std::string_view rest = url.substr(hostEnd);
  // A bare "/" tells nothing and is shown; a longer path, a query or a fragment becomes "/…".
  if (!rest.empty()) out += rest == "/" ? "/" : "/…";
  return out;
}

std::string machineLink(std::string_view publicUrl, std::string_view machine) {
  // Trailing slashes go, so a base configured with or without one gives the same address.
  std::string base(publicUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/fleet/machine?id=" + urlComponent(machine);
}

}  // namespace korvid::cp
