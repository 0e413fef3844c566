/*
 * Tests each marker in the facts and reports the reasons of those present as one check. The
 * markers and the presence test must be of the same kind: registry keys need a key lookup, file
 * paths a file lookup.
 */
#include "probes/probe_reboot.h"

namespace korvid::probes {

std::vector<RestartMarker> restartMarkers(bool registry) {
  if (!registry) return {{"/run/reboot-required", "paquets mis à jour (/run/reboot-required)"}};
  return {
      {R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending)",
       "maintenance composants (CBS)"},
      {R"(SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired)",
       "Windows Update"},
  };
}

monitor::Check judgeReboot(const std::vector<std::string>& reasons) {
  if (reasons.empty())
    return monitor::mkCheck("reboot", "update", monitor::Status::OK, "aucun redémarrage en attente");
  std::string joined;
  // The separator is added only once joined holds text, so both Windows marks give "maintenance
  // composants (CBS), Windows Update".
  for (const std::string& r : reasons) joined += (joined.empty() ? "" : ", ") + r;
  return monitor::mkCheck("reboot", "update", monitor::Status::Warn, "redémarrage en attente (" + joined + ")");
}

std::vector<monitor::Check> RebootProbe::Check(const ContextPtr&) {
  std::vector<std::string> reasons;
  for (const RestartMarker& m : facts.markers)
    if (facts.present(m.where)) reasons.push_back(m.reason);
  return {judgeReboot(reasons)};
}

}  // namespace korvid::probes
