/*
 * Builds three independent pieces of HTML for a machine's page from data already read: the
 * timeline of changes, the table of absent checks and the comparison of two reports. They share
 * the time and badge helpers, and text that comes from agents passes through html() before it
 * joins the markup. Each piece has its own answer for having nothing to show, and the long ones
 * are cut at fixed bounds with a note on what was left out.
 */
#include "check_timeline_view.h"

#include <algorithm>
#include <map>

#include "age_text.h"
#include "base/instant.h"
#include "html.h"
#include "machine_view.h"
#include "page_layout.h"

namespace korvid::cp {

namespace {

// Milliseconds become nanoseconds in 64 bits, which holds for times up to the year 2262.
std::string timeOf(int64_t ms) { return shortTime(Instant::fromUnixNanos(ms * 1'000'000).utc().rfc3339()); }

// kCheckAbsent is a mark of the history and not a status an agent reports, so it gets its own
// badge before statusBadge is asked.
std::string badgeOf(int status) {
  if (status == kCheckAbsent) return "<span class=\"badge s-absent\">absent</span>";
  return statusBadge(status);
}

}  // namespace

std::string timelineView(const std::vector<CheckChange>& changes, int64_t sinceMs) {
  std::string out = "<p class=\"note\">Changes of status since " + html(timeOf(sinceMs)) + ", the latest first.</p>";
  if (changes.empty()) return out + "<p class=\"note\">No change recorded.</p>\n";
  out += "<div class=\"wrap\"><table id=\"timeline\"><thead><tr><th>Check</th><th>Changes</th></tr></thead><tbody>\n";
  // One group per check; the checks in the worst status now come first, the
  // latest change first among equals.
  std::vector<std::pair<size_t, size_t>> groups;
  // Each group is a half-open range into changes: checks a, a, b give (0,2) and (2,3). This needs
  // the changes of one check to be adjacent; scattered ones would form several groups.
  for (size_t i = 0; i < changes.size();) {
    size_t end = i;
    while (end < changes.size() && changes[end].checkId == changes[i].checkId) ++end;
    groups.emplace_back(i, end);
    i = end;
  }
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
    // The first entry of a group is its latest change, so it stands for the check's present
    // status. kCheckAbsent is -1 and so sorts behind the statuses from 0 up. The stable sort
    // leaves full ties in the order they came.
    const CheckChange &x = changes[a.first], &y = changes[b.first];
    return std::make_pair(x.status, x.atMs) > std::make_pair(y.status, y.atMs);
  });
  for (const auto& [i, end] : groups) {
    out += "<tr class=\"timeline\"><td class=\"mono id\">" + html(changes[i].checkId) + "</td><td><ol>";
    for (size_t k = i; k < end && k - i < kTimelinePerCheck; ++k) {
      const CheckChange& c = changes[k];
      out += "<li>" + badgeOf(c.status) + " <span class=\"when\">" + html(timeOf(c.atMs)) + "</span>";
      if (!c.message.empty()) out += " <span class=\"msg\">" + html(c.message) + "</span>";
      out += "</li>";
    }
    // With 25 changes, 20 are listed and the line says 5 older. The count covers only the changes
    // passed in, not those the reading bound cut off.
    if (end - i > kTimelinePerCheck)
      out += "<li class=\"note\">" + std::to_string(end - i - kTimelinePerCheck) + " older change(s)</li>";
    out += "</ol></td></tr>\n";
  }
  return out + "</tbody></table></div>\n";
}

std::string absentChecksView(const std::vector<CheckState>& states, const monitor::Filter& hidden) {
  std::string rows;
  for (const CheckState& s : states) {
    if (s.status != kCheckAbsent) continue;
    // The reason is worked out from the patterns given now, not from those in force when the check
    // vanished. A check may be hidden by its identifier or through its type; an empty type says
    // nothing, so it is not asked about.
    const bool byConfig = !hidden.CheckEnabled(s.checkId) || (!s.type.empty() && !hidden.ProbeEnabled(s.type));
    rows += "<tr class=\"absent\"><td class=\"mono id\">" + html(s.checkId) + "</td><td>" +
            (byConfig ? std::string("hidden by the pushed configuration") : std::string("no longer reported")) +
            "</td><td>" + html(timeOf(s.sinceMs)) + "</td></tr>\n";
  }
  // Nothing absent leaves out the heading as well as the table.
  if (rows.empty()) return "";
  return "<h2>Checks not in the latest report</h2><div class=\"wrap\"><table id=\"absent\"><thead><tr><th>ID</th>"
         "<th>Why</th><th>Since</th></tr></thead><tbody>\n" +
         rows + "</tbody></table></div>\n";
}

std::string reportDifferenceView(const link::Report& previous, const link::Report& latest) {
  std::vector<std::string> rows;
  // The first row past the bound becomes the note, which lifts the size to kMaxDifferences + 1, so
  // later calls add nothing. The arguments go in as markup: callers must have escaped them.
  auto add = [&](const std::string& what, const std::string& before, const std::string& after) {
    if (rows.size() < kMaxDifferences)
      rows.push_back("<tr><td>" + what + "</td><td>" + before + "</td><td>" + after + "</td></tr>\n");
    else if (rows.size() == kMaxDifferences)
      rows.push_back("<tr><td colspan=\"3\" class=\"note\">more differences not listed</td></tr>\n");
  };
  auto field = [&](const char* name, const std::string& before, const std::string& after) {
    if (before != after) add(name, html(before), html(after));
  };
  field("Agent version", previous.Version, latest.Version);
  field("Configuration applied", previous.ConfigVersion, latest.ConfigVersion);
  // Sorted by identifier, so that the rows come out in a steady order. The maps hold pointers into
  // the two reports, and emplace keeps the first of a repeated identifier, as the history does.
  std::map<std::string, const monitor::Check*> before, after;
  for (const auto& c : previous.Checks) before.emplace(c.ID, &c);
  for (const auto& c : latest.Checks) after.emplace(c.ID, &c);
  for (const auto& [id, a] : after) {
    const std::string name = "<span class=\"mono\">" + html(id) + "</span>";
    auto b = before.find(id);
    if (b == before.end()) {
      add(name, "—", badgeOf(static_cast<int>(a->status)) + " " + html(a->Msg));
      continue;
    }
    const monitor::Check& p = *b->second;
    // Compares just what the row displays, so a listed row shows a visible difference.
    if (p.status != a->status || p.Msg != a->Msg || checkValueText(p) != checkValueText(*a))
      add(name, badgeOf(static_cast<int>(p.status)) + " " + html(p.Msg) + " " + html(checkValueText(p)),
          badgeOf(static_cast<int>(a->status)) + " " + html(a->Msg) + " " + html(checkValueText(*a)));
  }
  // The loop above walks the latest report and cannot meet checks that only the previous one had;
  // they are added here, after the others.
  for (const auto& [id, b] : before)
    if (!after.count(id))
      add("<span class=\"mono\">" + html(id) + "</span>", badgeOf(static_cast<int>(b->status)) + " " + html(b->Msg),
          "—");
  if (rows.empty()) return "<p class=\"note\">Nothing changed between the last two reports.</p>\n";
  std::string out = "<div class=\"wrap\"><table id=\"difference\"><thead><tr><th>What</th><th>Previous report</th>"
                    "<th>Latest report</th></tr></thead><tbody>\n";
  for (const auto& r : rows) out += r;
  return out + "</tbody></table></div>\n";
}

}  // namespace korvid::cp
