/*
 * Supplies the marks of a pending restart and turns the reasons of those found into one check.
 * Between the two functions, RebootReading tests the marks and collects the reasons.
 */
#include "probes/reboot.h"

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

std::vector<monitor::Check> judgeReboot(const RebootFacts& f) {
  if (f.reasons.empty())
    return {monitor::mkCheck(kRebootInfo.ID, kRebootInfo.Type, monitor::Status::OK,
                             "aucun redémarrage en attente")};
  std::string joined;
  // The separator goes in once joined holds text: "CBS" then "Windows Update" gives "CBS, Windows
  // Update", with no comma at either end.
  for (const std::string& r : f.reasons) joined += (joined.empty() ? "" : ", ") + r;
  return {monitor::mkCheck(kRebootInfo.ID, kRebootInfo.Type, monitor::Status::Warn,
                           "redémarrage en attente (" + joined + ")")};
}

}  // namespace korvid::probes
