#include "fleet_view.h"

#include <algorithm>
#include <tuple>

#include "age_text.h"
#include "host_name.h"
#include "html.h"
#include "page_layout.h"

namespace korvid::cp {

namespace {

void appendRow(std::string& out, const FleetRow& row, int64_t nowMs) {
  const MachineRow& m = row.machine;
  const std::string link = "/fleet/machine?id=" + urlComponent(m.id);
  out += "<tr><td dir=\"auto\"><a href=\"" + html(link) + "\">" + hostHtml(m.host) + "</a></td>";
  out += "<td class=\"mono\">" + html(m.id) + "</td><td>" + html(m.fleet) + "</td>";
  if (!row.last) {
    out += "<td colspan=\"9\" class=\"note\">no report yet (enrolled " + html(shortTime(m.enrolledAt)) + ")</td></tr>\n";
    return;
  }
  const ReportSummary& s = *row.last;
  const int64_t age = nowMs - s.receivedMs;
  const bool late = isLate(age, s.intervalSeconds);
  out += "<td" + std::string(late ? " class=\"old\"" : "") + ">" + html(shortTime(row.lastReceivedAt)) + "<br>" +
         ageText(age) + " ago</td>";
  out += "<td>" + statusBadge(s.worst) + (s.readable ? "" : " <span class=\"note\">unreadable</span>") + "</td>";
  for (int64_t n : s.counts) out += "<td class=\"num\">" + std::to_string(n) + "</td>";
  out += "<td>" + html(s.agentVersion) + "</td><td>" + std::string(s.elevated ? "yes" : "no") + "</td>";
  out += "<td class=\"mono\">" + (s.configVersion.empty() ? std::string("—") : html(s.configVersion)) + "</td></tr>\n";
}

}  // namespace

std::string fleetView(std::vector<FleetRow> rows, int64_t nowMs) {
  // The machines that need a look come first; silent ones last.
  std::stable_sort(rows.begin(), rows.end(), [](const FleetRow& a, const FleetRow& b) {
    auto key = [](const FleetRow& r) { return std::make_tuple(r.last ? -r.last->worst : 1, r.machine.host); };
    return key(a) < key(b);
  });
  size_t late = 0;
  for (const auto& r : rows)
    if (r.last && isLate(nowMs - r.last->receivedMs, r.last->intervalSeconds)) ++late;

  std::string out;
  out.reserve(256 + rows.size() * 640);
  out += "<h1>korvid fleet</h1><p class=\"note\">" + std::to_string(rows.size()) + " machine(s), " +
         std::to_string(late) + " late. The page reloads every " + std::to_string(kPageRefreshSeconds) +
         " s.</p>\n";
  out += "<div class=\"wrap\"><table id=\"fleet\"><thead><tr><th>Host</th><th>Machine ID</th><th>Fleet</th>"
         "<th>Last report</th><th>Worst</th><th>ok</th><th>unknown</th><th>warn</th><th>crit</th>"
         "<th>Agent</th><th>Elevated</th><th>Config applied</th></tr></thead><tbody>\n";
  for (const auto& r : rows) appendRow(out, r, nowMs);
  if (rows.empty()) out += "<tr><td colspan=\"12\" class=\"note\">no machine enrolled yet</td></tr>\n";
  out += "</tbody></table></div>\n";
  return out;
}

}  // namespace korvid::cp
