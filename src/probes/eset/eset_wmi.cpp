// The Security Center's antivirus products through WMI.
#include "platform/com/wmi.h"
#include "probes/eset/eset.h"

namespace korvid::probes {
namespace {

// A text property; empty when it cannot be read or is not text.
std::string textProperty(const platform::WmiObject& o, std::string_view name) {
  Result<platform::Variant> v = o.property(name);
  if (!v) return {};
  return platform::variantText(*v).value_or("");
}

}  // namespace

Result<std::vector<esetAVInstance>> securityCenterProducts(const WmiEachFn& wmiEach) {
  std::vector<esetAVInstance> all;
  Error err = wmiEach(kSecurityCenterNamespace, kAntivirusQuery, [&](const platform::WmiObject& o) {
    esetAVInstance p;
    p.DisplayName = textProperty(o, "displayName");
    // Unreadable: 0; not an integer: -1. Both are judged crit.
    if (Result<platform::Variant> v = o.property("productState"))
      p.ProductState = platform::variantInt(*v);
    p.Timestamp = textProperty(o, "timestamp");
    all.push_back(std::move(p));
  });
  if (err) return err;
  return all;
}

}  // namespace korvid::probes
