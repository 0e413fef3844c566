/*
 * Turns the registered antivirus products into one status check. The ESET entry is picked by
 * display name, its state number is decoded into a verdict, and the raw state and timestamp go
 * along as details. A failed query or a list without ESET gives Unknown, not Crit.
 */
#include "probes/eset/eset_status.h"

#include "base/text.h"

namespace korvid::probes {
namespace {

monitor::Check statusCheck(monitor::Status s, std::string msg) {
  return monitor::mkCheck("antivirus", "antivirus", s, std::move(msg));
}

}  // namespace

std::optional<esetAVInstance> pickESETInstance(const std::vector<esetAVInstance>& all) {
  std::optional<esetAVInstance> pick;
  for (const esetAVInstance& p : all) {
    if (asciiLower(p.DisplayName).find("eset") == std::string::npos) continue;
    // Only a strictly greater Timestamp replaces the pick, so the first of equal entries stays.
    if (!pick || p.Timestamp > pick->Timestamp) pick = p;
  }
  return pick;
}

ESETVerdict decodeProductState(int64_t productState) {
  const auto word = static_cast<uint64_t>(productState);
  // 397568 is 0x061100: protection 0x11, signatures 0x00, so OK. 397584 is 0x061110, whose low
  // byte 0x10 gives Warn. Protection is tested first, so Crit wins when both are bad.
  const unsigned protection = (word >> 8) & 0xFF;
  const unsigned signatures = word & 0xFF;
  if (protection != 0x10 && protection != 0x11)
    return {monitor::Status::Crit, "ESET inactif (protection en temps réel désactivée)"};
  if (signatures != 0) return {monitor::Status::Warn, "ESET actif mais signatures périmées"};
  return {monitor::Status::OK, "ESET actif, signatures à jour"};
}

monitor::Check esetStatusCheck(const Result<std::vector<esetAVInstance>>& products) {
  if (!products) return statusCheck(monitor::Status::Unknown,
                                    "statut ESET illisible : " + products.error().text());
  std::optional<esetAVInstance> eset = pickESETInstance(*products);
  if (!eset)
    return statusCheck(monitor::Status::Unknown,
                       "ESET absent de root\\SecurityCenter2\\AntiVirusProduct (" +
                           std::to_string(products->size()) +
                           " produit(s) trouvé(s) par ailleurs)");
  ESETVerdict v = decodeProductState(eset->ProductState);
  monitor::Check c = statusCheck(v.status, std::move(v.msg));
  c = monitor::with(std::move(c), "product_state", std::to_string(eset->ProductState));
  return monitor::with(std::move(c), "last_reported", eset->Timestamp);
}

}  // namespace korvid::probes
