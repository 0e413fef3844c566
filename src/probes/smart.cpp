/*
 * Turns what was read about the physical disks into checks. readDisk converts one WMI object while
 * the query runs; judgeSmart later maps each health code through healthText and adds a note to
 * virtual disks.
 */
#include "probes/smart.h"

#include <array>

#include "base/text.h"

namespace korvid::probes {
namespace {

monitor::Check unknown(std::string msg) {
  return monitor::mkCheck(kSmartInfo.ID, kSmartInfo.Type, monitor::Status::Unknown, std::move(msg));
}

// "1 024": digits in groups of three, as French writes counts.
std::string groupedDigits(size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so an inserted space never shifts a position still to come: "1234567"
  // becomes "1234 567" at i = 7, then "1 234 567" at i = 4, and i = 1 ends the loop.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, " ");
  return digits;
}

}  // namespace

HealthText healthText(int64_t code) {
  static const std::array<HealthText, 3> known = {{
      {"sain", monitor::Status::OK},
      {"avertissement", monitor::Status::Warn},
      {"défaillant", monitor::Status::Crit},
  }};
  // The lower bound must be tested before the cast, since -1 would turn into a huge index.
  if (code >= 0 && code < static_cast<int64_t>(known.size()))
    return known[static_cast<size_t>(code)];
  return {"état " + std::to_string(code), monitor::Status::Unknown};
}

bool isVirtualDiskName(std::string_view name) {
  // The name is lowered once, so the words compared with it must be written in lower case.
  const std::string lower = asciiLower(name);
  for (std::string_view word : {"virtual", "vmware", "qemu", "vbox"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

disk readDisk(const platform::WmiObject& object) {
  disk d;
  if (auto name = object.property("FriendlyName"))
    d.name = platform::variantText(*name).value_or("");
  if (auto health = object.property("HealthStatus")) d.health = platform::variantInt(*health);
  // Needs d.name filled in first; an unreadable name is empty and so counts as not virtual.
  d.isVirtual = isVirtualDiskName(d.name);
  return d;
}

std::vector<monitor::Check> judgeSmart(const SmartFacts& f) {
  if (!f.elevated)
    return {unknown(
        "santé disque non lue : nécessite l'exécution en administrateur (en service "
        "LocalSystem, la sonde sera active)")};
  // Tested before the list, so disks read ahead of a query failure are not shown as if the list
  // were complete.
  if (f.err)
    return {unknown("santé disque illisible : " + f.err.text() + " (droits administrateur requis ?)")};
  if (f.disks.empty()) return {unknown("aucun disque physique visible")};
  std::vector<monitor::Check> checks;
  checks.reserve(f.disks.size());
  for (const disk& d : f.disks) {
    HealthText h = healthText(d.health);
    auto c = monitor::mkCheck("smart:" + d.name, kSmartInfo.Type, h.status, d.name + " : " + h.text);
    if (d.isVirtual)
      c = monitor::with(std::move(c), "virtual",
                        "disque virtuel — santé physique à lire sur l'hyperviseur");
    checks.push_back(std::move(c));
  }
  // With 1024 disks read and 3 left over, the text names "1 024" and "3", after the checks of the
  // disks that were read.
  if (f.unread > 0)
    checks.push_back(unknown("santé disque : seuls les " + groupedDigits(f.disks.size()) +
                             " premiers disques ont été lus, " + groupedDigits(f.unread) +
                             " autre(s) non lu(s)"));
  return checks;
}

}  // namespace korvid::probes
