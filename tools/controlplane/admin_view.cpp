/*
 * Builds the HTML for pending re-enrolments, retired machines, the retire form and the audit log
 * as strings, keeping no state between calls. The caller passes in records already loaded, and
 * their text is escaped before it joins the markup. Decisions travel back as ordinary POST forms
 * under /fleet that carry the form token and the id of the row or machine. Pending and retired
 * sections vanish when their list is empty, while the audit page is drawn even without entries.
 */
#include "admin_view.h"

#include <sodium.h>

#include <unordered_set>

#include "age_text.h"
#include "base/instant.h"
#include "fleet_session.h"
#include "host_name.h"
#include "html.h"

namespace korvid::cp {

namespace {

// The text is inserted as it stands, so callers pass finished HTML such as hostHtml gives. The id
// is encoded for the URL first and then for the attribute around it.
std::string machineLink(const std::string& id, const std::string& text) {
  return "<a href=\"/fleet/machine?id=" + html(urlComponent(id)) + "\">" + text + "</a>";
}

// A form of one button posting the pending row's id and the key it was shown with.
std::string decisionForm(const PendingEnrolment& p, const char* action, const char* label,
                         std::string_view formToken) {
  // Action and label join the markup unescaped, so they must stay literals. The fingerprint goes
  // along because the row id alone would not say which key the operator had on the screen.
  return std::string("<form class=\"inline\" method=\"post\" action=\"/fleet/reenrolment/") + action + "\">" +
         formTokenField(formToken) + "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(p.id) +
         "\"><input type=\"hidden\" name=\"key\" value=\"" + html(keyFingerprint(p.publicKey)) +
         "\"><button type=\"submit\">" + label + "</button></form>";
}

}  // namespace

std::string keyFingerprint(const PublicKey& key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, key.data(), key.size());
  // The encoded length counts a terminating NUL: 32 digest bytes need 43 characters unpadded, so
  // the buffer has 44 and loses one again below.
  std::string out(sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.pop_back();  // the terminating NUL
  return "SHA256:" + out;
}

// The count is scaled to nanoseconds in 64 bits, which holds for times up to the year 2262.
std::string pageTime(int64_t unixMs) { return shortTime(Instant::fromUnixNanos(unixMs * 1'000'000).utc().rfc3339()); }

std::string pendingView(const std::vector<PendingEnrolment>& pending, std::string_view formToken) {
  if (pending.empty()) return "";
  std::string out =
      "<h2>Pending re-enrolments</h2><p class=\"note\">A known host name enrolled with a new key: its agent lost "
      "its identity, or another machine took its name. Approve retires the old machine (its history stays) and "
      "lets the new key enrol at its next attempt; until then the agent is refused.</p>\n"
      "<div class=\"wrap\"><table id=\"pending\"><thead><tr><th>Host</th><th>Fleet</th><th>Address</th>"
      "<th>Last attempt</th><th>Old key</th><th>New key</th><th></th></tr></thead><tbody>\n";
  for (const PendingEnrolment& p : pending) {
    // The host links to the old machine, the one that approval retires, so its history can be
    // looked at before deciding. Both fingerprints stand side by side for comparison with the
    // agent's own.
    out += "<tr><td dir=\"auto\">" + machineLink(p.oldMachine, hostHtml(p.host)) + "</td><td>" + html(p.fleet) +
           "</td><td class=\"mono\">" + html(p.address) + "</td><td>" + html(pageTime(p.lastMs)) + "<br>" +
           std::to_string(p.attempts) + " attempt(s) since " + html(pageTime(p.firstMs)) + "</td><td class=\"mono\">" +
           html(keyFingerprint(p.oldKey)) + "</td><td class=\"mono\">" + html(keyFingerprint(p.publicKey)) +
           "</td><td>" + decisionForm(p, "approve", "Approve", formToken) +
           decisionForm(p, "refuse", "Refuse", formToken) + "</td></tr>\n";
  }
  out += "</tbody></table></div>\n";
  return out;
}

std::vector<FleetRow> liveRows(std::vector<FleetRow> rows, const std::vector<MachineRow>& retired) {
  // A set of ids makes the filter one lookup per row instead of a scan of all retired machines.
  // Rows A, B, C with B retired become A, C: the order of the rest is kept.
  std::unordered_set<std::string> gone;
  for (const MachineRow& m : retired) gone.insert(m.id);
  std::erase_if(rows, [&](const FleetRow& r) { return gone.count(r.machine.id) > 0; });
  return rows;
}

std::string retiredView(const std::vector<MachineRow>& retired) {
  if (retired.empty()) return "";
  std::string out = "<h2>Retired machines</h2><div class=\"wrap\"><table id=\"retired\"><thead><tr><th>Host</th>"
                    "<th>Machine ID</th><th>Fleet</th><th>Enrolled</th><th>Retired</th></tr></thead><tbody>\n";
  // Enrolment and retirement times are stored as text, so they go straight to shortTime and not
  // through pageTime, which wants milliseconds.
  for (const MachineRow& m : retired)
    out += "<tr><td dir=\"auto\">" + machineLink(m.id, hostHtml(m.host)) + "</td><td class=\"mono\">" + html(m.id) +
           "</td><td>" + html(m.fleet) + "</td><td>" + html(shortTime(m.enrolledAt)) + "</td><td>" +
           html(shortTime(m.retiredAt)) + "</td></tr>\n";
  out += "</tbody></table></div>\n";
  return out;
}

std::string retireView(const MachineRow& machine, std::string_view formToken) {
  // A non-empty retiredAt is what marks a machine as retired; the form is then left out, so the
  // page offers no second retirement.
  if (!machine.retiredAt.empty())
    return "<p class=\"old\">Retired " + html(shortTime(machine.retiredAt)) +
           ": its reports are refused and its host name is free. Its history stays below.</p>\n";
  return "<h2>Retire</h2><p class=\"note\">Frees the host name (a machine of that name enrols again as a new "
         "machine) and refuses this machine's key from now on; its history stays.</p>"
         "<form method=\"post\" action=\"/fleet/retire\">" +
         formTokenField(formToken) + "<input type=\"hidden\" name=\"id\" value=\"" + html(machine.id) +
         "\"><button type=\"submit\">Retire this machine</button></form>\n";
}

std::string auditView(const std::vector<AuditEntry>& entries) {
  std::string out = "<p><a href=\"/fleet\">&larr; fleet</a></p><h1>Audit log</h1>"
                    "<p class=\"note\">Every change made from the fleet pages, newest first.</p>\n"
                    "<div class=\"wrap\"><table id=\"audit\"><thead><tr><th>When</th><th>Who</th><th>What</th>"
                    "<th>Subject</th></tr></thead><tbody>\n";
  // Entries are shown in the order given. They must arrive newest first, because the link below
  // takes the last one as the oldest.
  for (const AuditEntry& a : entries)
    out += "<tr><td>" + html(pageTime(a.atMs)) + "</td><td>" + html(a.who) + "</td><td>" + html(a.action) +
           "</td><td dir=\"auto\">" + html(a.subject) + "</td></tr>\n";
  if (entries.empty()) out += "<tr><td colspan=\"4\" class=\"note\">nothing yet</td></tr>\n";
  out += "</tbody></table></div>\n";
  // A full page may have more behind it, so the link passes on the id of the last entry shown.
  // With 99 entries there is no link; with exactly 100 it appears whether or not older ones exist.
  if (static_cast<int64_t>(entries.size()) == kAuditPageSize)
    out += "<p><a href=\"/fleet/audit?before=" + std::to_string(entries.back().id) + "\">Older entries</a></p>\n";
  return out;
}

}  // namespace korvid::cp
