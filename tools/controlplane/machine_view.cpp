/*
 * Assembles the body of one machine's page from a MachinePage the caller has filled; the current
 * time comes in with it as nowMs. The latest report is parsed once, and the checks, the difference
 * and the inventory appear only if that succeeds, while the timeline, absent checks, chart and
 * pushed configuration come from other fields and are added regardless. Report text is escaped
 * where it joins markup, but pushedHtml is inserted as it is, so whoever fills it must have
 * escaped it.
 */
#include "machine_view.h"

#include <algorithm>

#include "age_text.h"
#include "base/json_read.h"
#include "base/text.h"
#include "check_timeline_view.h"
#include "host_name.h"
#include "html.h"
#include "inventory_view.h"
#include "link/push.h"
#include "page_layout.h"
#include "status_chart.h"

namespace korvid::cp {

// Zero without a unit counts as no value, while zero with a unit is shown. Trailing zeros go first
// and then the point: 12.50 becomes "12.5" and 3.00 becomes "3". The loop stops once the point is
// gone, so 100.00 keeps the zeros of "100".
std::string checkValueText(const monitor::Check& c) {
  if (c.Unit.empty() && c.Value == 0) return "";
  // Two decimals say enough on a page; the report keeps the rest.
  std::string v = fixed(c.Value, 2);
  while (v.find('.') != std::string::npos && (v.back() == '0' || v.back() == '.')) v.pop_back();
  return v + (c.Unit.empty() ? "" : " " + c.Unit);
}

namespace {

std::string checkRow(const monitor::Check& c) {
  std::string details;
  if (c.Detail && !c.Detail->empty()) {
    details = "<ul class=\"details\">";
    for (const auto& [k, v] : *c.Detail) details += "<li>" + html(k) + ": " + html(v) + "</li>";
    details += "</ul>";
  }
  const int status = static_cast<int>(c.status);
  return "<tr class=\"check\" data-status=\"" + statusText(status) + "\"><td>" + statusBadge(status) +
         "</td><td class=\"mono id\">" + html(c.ID) + "</td><td class=\"msg\">" + html(c.Msg) +
         "</td><td class=\"num\">" + html(checkValueText(c)) + "</td><td>" + details + "</td></tr>\n";
}

// A GET form replaces the query string of its action, so the machine's id travels as a hidden
// field; without it a filtered request would name no machine.
std::string filterForm(const MachinePage& p) {
  std::string out = "<form class=\"filter\" method=\"get\" action=\"/fleet/machine\">"
                    "<input type=\"hidden\" name=\"id\" value=\"" + html(p.machine.id) + "\">"
                    "<select name=\"status\" aria-label=\"status\"><option value=\"\">every status</option>";
  // The options have no value attribute, so the browser submits their text: what statusText gives
  // here is what the filter receives. With no status chosen, none is marked and the browser shows
  // the first entry, "every status".
  for (int s = 3; s >= 0; --s) {
    const bool chosen = p.filter.status && static_cast<int>(*p.filter.status) == s;
    out += "<option" + std::string(chosen ? " selected" : "") + ">" + statusText(s) + "</option>";
  }
  out += "</select><input type=\"text\" name=\"q\" maxlength=\"" + std::to_string(kMaxFilterText) +
         "\" placeholder=\"ID, message or detail\" value=\"" + html(p.filter.text) +
         "\"><button type=\"submit\">Filter</button></form>";
  return out;
}

std::string checksSection(const MachinePage& p, const link::Report& r) {
  // Pointers into r.Checks, which the caller keeps alive and unchanged while the section is built.
  std::vector<const monitor::Check*> shown;
  for (const auto& c : r.Checks)
    if (matches(p.filter, c)) shown.push_back(&c);
  // The higher status comes first, then the ID in ascending order; checks equal in both keep the
  // order of the report.
  std::stable_sort(shown.begin(), shown.end(), [](const monitor::Check* a, const monitor::Check* b) {
    if (a->status != b->status) return a->status > b->status;
    return a->ID < b->ID;
  });
  std::string out = "<h2>Checks</h2>" + filterForm(p);
  out += "<p class=\"note\">" + std::to_string(shown.size()) + " of " + std::to_string(r.Checks.size()) +
         " check(s) shown.</p>";
  out += "<div class=\"wrap\"><table id=\"checks\"><thead><tr><th>Status</th><th>ID</th><th>Message</th>"
         "<th>Value</th><th>Details</th></tr></thead><tbody>\n";
  for (const auto* c : shown) out += checkRow(*c);
  out += "</tbody></table></div>\n";
  return out;
}

// r is null when there is no readable report. The rows about the agent are then left out, while
// the time of the last report still shows, since it comes from the stored row.
std::string metaList(const MachinePage& p, const link::Report* r) {
  const MachineRow& m = p.machine;
  // Escapes nothing: callers pass finished HTML as the value.
  auto item = [](const std::string& name, const std::string& valueHtml) {
    return "<dt>" + name + "</dt><dd>" + valueHtml + "</dd>";
  };
  std::string out = "<dl class=\"meta\">";
  out += item("Machine ID", "<span class=\"mono\">" + html(m.id) + "</span>");
  out += item("Fleet", html(m.fleet));
  out += item("Enrolled", html(shortTime(m.enrolledAt)));
  if (p.latest) {
    std::string when = html(shortTime(p.latest->receivedAt));
    if (p.summary) {
      // The age needs the summary's millisecond time, so without a summary only the plain time is
      // shown. Lateness is judged against the interval kept with that report.
      const int64_t age = p.nowMs - p.summary->receivedMs;
      when = "<span" + std::string(isLate(age, p.summary->intervalSeconds) ? " class=\"old\"" : "") + ">" + when +
             " (" + ageText(age) + " ago)</span>";
    }
    out += item("Last report", when);
  }
  if (p.summary) out += item("Worst status", statusBadge(p.summary->worst));
  if (r) {
    out += item("Agent", html(r->Agent + " " + r->Version) + " on " + html(r->OS));
    out += item("Elevated", r->Elevated ? "yes" : "no");
    out += item("Config applied", r->ConfigVersion.empty() ? "—" : "<span class=\"mono\">" + html(r->ConfigVersion) + "</span>");
  }
  return out + "</dl>\n";
}

}  // namespace

std::string machineView(const MachinePage& p) {
  std::optional<link::Report> report;
  if (p.latest) {
    auto j = parseJson(p.latest->body);
    link::Report r;
    // readJson returns an Error that is true on failure, so report stays empty unless both the
    // parsing and the reading succeed.
    if (j && !readJson(*j, r)) report = std::move(r);
  }
  const std::string& host = p.machine.host;
  std::string out = "<p><a href=\"/fleet\">&larr; fleet</a></p><h1 dir=\"auto\">" + hostHtml(host) +
                    "</h1>\n";
  out += metaList(p, report ? &*report : nullptr);
  // Three cases are kept apart: no report stored, one stored but unreadable, and a readable one.
  // Only the last gets the checks and their filter form.
  if (!p.latest) out += "<p class=\"note\">No report yet.</p>\n";
  else if (!report) out += "<p class=\"error\">The latest report cannot be read as a report.</p>\n";
  else out += checksSection(p, *report);
  out += absentChecksView(p.states, monitor::NewFilter(p.pushedDisabled));
  out += "<h2>Timeline</h2>" + timelineView(p.changes, p.changesSinceMs);
  // Needs both reports readable; if the earlier one is not, the section is left out without a
  // message.
  if (report && p.previous) {
    auto j = parseJson(p.previous->body);
    link::Report before;
    if (j && !readJson(*j, before)) out += "<h2>Since the previous report</h2>" + reportDifferenceView(before, *report);
  }

  out += "<h2>Worst status, last 24 hours</h2>" + statusChart(p.history, p.nowMs);
  if (report && report->Inventory) out += "<h2>Site inventory</h2>" + inventoryView(*report->Inventory);
  out += "<h2>Pushed configuration</h2>" + p.pushedHtml;
  return out;
}

}  // namespace korvid::cp
