/*
 * Words the outcome of an update search as one check. judgeUpdate first handles the runs that have
 * no result to show, then passes the result to render and marks it when it is a remembered one.
 */
#include "probes/update.h"

namespace korvid::probes {
namespace {

monitor::Check check(monitor::Status s, std::string msg) {
  return monitor::mkCheck(kUpdateInfo.ID, kUpdateInfo.Type, s, std::move(msg));
}

// "14:05": hours and minutes of the instant in the machine's zone.
std::string timeOfDay(const Instant& ts) {
  std::string text = ts.local().dateMinute();  // "2025-03-07 14:05"
  // Were there no space, npos + 1 would wrap to 0 and the whole text would be returned.
  return text.substr(text.find(' ') + 1);
}

}  // namespace

monitor::Check render(const wuaResult& r) {
  // The error goes first: a failed search leaves count at 0, which would read as ok.
  if (r.err) return check(monitor::Status::Unknown, "recherche Windows Update : " + r.err.text());
  auto c = check(r.count < 1 ? monitor::Status::OK : monitor::Status::Warn,
                 std::to_string(r.count) + " mise(s) à jour en attente");
  c = monitor::withValue(std::move(c), static_cast<double>(r.count), "maj");
  if (!r.titles.empty()) {
    std::string joined = r.titles.front();
    for (size_t i = 1; i < r.titles.size(); ++i) joined += " ; " + r.titles[i];
    c = monitor::with(std::move(c), "titles", std::move(joined));
  }
  return c;
}

std::vector<monitor::Check> judgeUpdate(const UpdateFacts& f) {
  // Tested before the result, which is also null when no search could start; the budget would
  // otherwise be blamed.
  if (f.leftRunning > 0)
    return {check(monitor::Status::Unknown,
                  "recherche Windows Update non relancée : " + std::to_string(f.leftRunning) +
                      " recherches précédentes toujours sans réponse")};
  if (!f.result)
    return {check(monitor::Status::Unknown,
                  "recherche Windows Update plus longue que le budget de sonde — résultat au "
                  "prochain relevé (ou relancer avec -timeout 90s)")};
  auto c = render(*f.result);
  if (f.searching) c.Msg += " (résultat de " + timeOfDay(f.result->ts) + ", recherche en cours)";
  return {c};
}

}  // namespace korvid::probes
