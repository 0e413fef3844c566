/*
 * Decides what one reading of the backup facts means. The sources are tried in a fixed order: job
 * events, then the checks already made from the server's sessions, then the reasons why both are
 * empty. Events are aged here against f.now, whereas the server's checks were judged when they
 * were read and pass through unchanged.
 */
#include "probes/veeam/veeam.h"

namespace korvid::probes {
namespace {

using monitor::Status;

monitor::Check summary(Status s, std::string msg) {
  return monitor::mkCheck(kVeeamInfo.ID, kVeeamInfo.Type, s, std::move(msg));
}

}  // namespace

std::vector<monitor::Check> judgeVeeam(const VeeamFacts& f, Duration staleAfter) {
  if (!f.elevated) {
    return {summary(Status::Unknown,
                    "résultats de jobs non lus : nécessite l'exécution en administrateur (en "
                    "service LocalSystem, la sonde sera active)")};
  }
  // One event is enough to settle the result; a channel that could not be read goes unmentioned
  // then.
  if (!f.events.empty()) {
    std::vector<monitor::Check> checks;
    for (const auto& ev : latestPerJob(f.events)) checks.push_back(jobCheck(ev, f.now, staleAfter));
    return checks;
  }
  if (!f.server.checks.empty()) return f.server.checks;
  if (!f.server.error.empty()) {
    return {monitor::with(summary(Status::Unknown,
                                  "résultats de jobs introuvables — événement 190 absent, et "
                                  "module PowerShell Veeam en échec"),
                          "powershell_error", f.server.error)};
  }
  // The server answered without naming a job, but an unread channel leaves the absence of events
  // unproven, hence Unknown instead of Warn.
  if (f.channelErr) {
    return {summary(Status::Unknown, "journaux Veeam illisibles ou absents : " + f.channelErr.text())};
  }
  return {summary(Status::Warn,
                  "Veeam installé mais aucun résultat de job (événement 190 absent, module "
                  "PowerShell sans sessions sur 7 j) — jobs jamais exécutés ?")};
}

}  // namespace korvid::probes
