#include "fleet_view.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

#include "age_text.h"
#include "host_name.h"
#include "html.h"
#include "page_layout.h"
#include "silence.h"

namespace korvid::cp {

namespace {

// A row with what the page shows of it: its status as the filter names it and
// its rank (silent above crit, no report below ok).
struct Shown {
  FleetRow row;
  std::string status;
  int rank = -1;
};

Shown shown(FleetRow row, int64_t nowMs, int64_t silentAfterMs) {
  Shown s{std::move(row), "none", -1};
  if (const auto& last = s.row.last) {
    const bool silent = isSilent(nowMs - last->receivedMs, last->intervalSeconds, silentAfterMs);
    s.status = silent ? kSilentText : statusText(last->worst);
    s.rank = silent ? 4 : last->worst;
  }
  return s;
}

void appendRow(std::string& out, const Shown& shown, int64_t nowMs) {
  const FleetRow& row = shown.row;
  const MachineRow& m = row.machine;
  const std::string link = "/fleet/machine?id=" + urlComponent(m.id);
  out += "<tr><td dir=\"auto\"><a href=\"" + html(link) + "\">" + hostHtml(m.host) + "</a></td>";
  out += "<td class=\"mono\">" + html(m.id) + "</td><td>" + html(m.fleet) + "</td>";
  if (!row.last) {
    out += "<td colspan=\"9\" class=\"note\">no report yet (enrolled " + html(shortTime(m.enrolledAt)) + ")</td></tr>\n";
    return;
  }
  const ReportSummary& s = *row.last;
  const bool silent = shown.status == kSilentText;
  out += "<td" + std::string(silent ? " class=\"old\"" : "") + ">" + html(shortTime(row.lastReceivedAt)) + "<br>" +
         ageText(nowMs - s.receivedMs) + " ago</td>";
  // A silent machine's last word is kept beside its silence.
  out += "<td>" + (silent ? "<span class=\"badge s-silent\">" + std::string(kSilentText) + "</span> <span class=\"note\">last " +
                                statusText(s.worst) + "</span>"
                          : statusBadge(s.worst)) +
         (s.readable ? "" : " <span class=\"note\">unreadable</span>") + "</td>";
  for (int64_t n : s.counts) out += "<td class=\"num\">" + std::to_string(n) + "</td>";
  out += "<td>" + html(s.agentVersion) + "</td><td>" + std::string(s.elevated ? "yes" : "no") + "</td>";
  out += "<td class=\"mono\">" + (s.configVersion.empty() ? std::string("—") : html(s.configVersion)) + "</td></tr>\n";
}

std::string options(const std::set<std::string>& values, const std::string& chosen, const char* anyLabel) {
  std::string out = "<option value=\"\">" + std::string(anyLabel) + "</option>";
  for (const auto& v : values)
    out += "<option" + std::string(v == chosen ? " selected" : "") + " value=\"" + html(v) + "\">" + html(v) +
           "</option>";
  return out;
}

std::string filterForm(const std::vector<Shown>& all, const FleetFilter& f) {
  std::set<std::string> agents, configs;
  for (const Shown& s : all)
    if (s.row.last) agents.insert(s.row.last->agentVersion), configs.insert(s.row.last->configVersion);
  // A chosen value no machine has any more stays choosable, and visible.
  if (!f.agent.empty()) agents.insert(f.agent);
  if (!f.config.empty()) configs.insert(f.config);
  agents.erase("");
  configs.erase("");
  std::string status = "<option value=\"\">every status</option>";
  for (const char* s : kFleetStatuses)
    status += "<option" + std::string(f.status == s ? " selected" : "") + " value=\"" + s + "\">" + s + "</option>";
  return "<form class=\"filter\" method=\"get\" action=\"/fleet\"><input type=\"text\" name=\"q\" maxlength=\"200\""
         " placeholder=\"host name\" value=\"" +
         html(f.name) + "\"><select name=\"status\">" + status + "</select><select name=\"agent\">" +
         options(agents, f.agent, "every agent") + "</select><select name=\"config\">" +
         options(configs, f.config, "every configuration") +
         "</select><button type=\"submit\">Filter</button> <a href=\"/fleet\">clear</a></form>\n";
}

}  // namespace

std::string fleetView(std::vector<FleetRow> rows, int64_t nowMs, const FleetFilter& filter, int64_t silentAfterMs) {
  std::vector<Shown> all;
  all.reserve(rows.size());
  for (FleetRow& r : rows) all.push_back(shown(std::move(r), nowMs, silentAfterMs));
  // The machines that need a look come first: silent ones, then the worst;
  // those that never reported last.
  std::stable_sort(all.begin(), all.end(), [](const Shown& a, const Shown& b) {
    return std::make_tuple(-a.rank, a.row.machine.host) < std::make_tuple(-b.rank, b.row.machine.host);
  });
  size_t silent = 0, crit = 0, warn = 0;
  for (const Shown& s : all) {
    silent += s.status == kSilentText;
    crit += s.status == "crit";
    warn += s.status == "warn";
  }

  std::string out;
  out.reserve(512 + all.size() * 640);
  out += "<p class=\"note\" id=\"fleet-counts\">" + std::to_string(all.size()) + " machine(s), " +
         std::to_string(silent) + " " + kSilentText + ", " + std::to_string(crit) + " crit, " +
         std::to_string(warn) + " warn. The page reloads every " + std::to_string(kPageRefreshSeconds) +
         " s. <a href=\"/fleet/webhooks\">Webhooks</a></p>\n";
  out += filterForm(all, filter);
  out += "<div class=\"wrap\"><table id=\"fleet\"><thead><tr><th>Host</th><th>Machine ID</th><th>Fleet</th>"
         "<th>Last report</th><th>Worst</th><th>ok</th><th>unknown</th><th>warn</th><th>crit</th>"
         "<th>Agent</th><th>Elevated</th><th>Config applied</th></tr></thead><tbody>\n";
  size_t listed = 0;
  for (const Shown& s : all) {
    const ReportSummary* last = s.row.last ? &*s.row.last : nullptr;
    if (!matches(filter, s.row.machine.host, s.status, last ? last->agentVersion : "", last ? last->configVersion : ""))
      continue;
    appendRow(out, s, nowMs);
    ++listed;
  }
  if (all.empty()) out += "<tr><td colspan=\"12\" class=\"note\">no machine enrolled yet</td></tr>\n";
  else if (listed == 0) out += "<tr><td colspan=\"12\" class=\"note\">no machine matches the filter</td></tr>\n";
  out += "</tbody></table></div>\n";
  return out;
}

}  // namespace korvid::cp
