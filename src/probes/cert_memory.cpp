/*
 * Keeps the remembered certificate in the state store when there is one, and otherwise in a
 * standalone JSON file. The file path uses the JSON functions here directly, and load and save
 * choose the place by the same test. A load that fails gives no memory, which judgeCert then takes
 * as a first sighting.
 */
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "probes/cert.h"
#include "state/atomic_write.h"

namespace korvid::probes {

void writeJson(JsonWriter& w, const CertMemory& m) {
  w.beginObject();
  w.key("fingerprint");
  writeJson(w, m.fingerprint);
  w.key("first_seen");
  writeJson(w, m.first_seen);
  w.endObject();
}

Error readJson(const Json& j, CertMemory& m) {
  if (Error e = expectObject(j, kCertSection)) return e;
  // Stops at the first member that fails, which can leave m partly filled; load discards it in
  // that case.
  if (Error e = readMember(j, "fingerprint", m.fingerprint)) return e;
  return readMember(j, "first_seen", m.first_seen);
}

std::string certLegacyStatePath() {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", "veeam-cert-state.json"});
}

std::optional<CertMemory> CertMemoryPlace::load() const {
  CertMemory m;
  if (state) {
    if (!state->Get(kCertSection, m)) return std::nullopt;
  } else {
    Result<std::string> text = platform::readFile(path, defaults::kCertMemoryMaxBytes);
    if (!text) return std::nullopt;
    Result<Json> j = parseJson(*text);
    // readJson returns an Error, which tests true on failure.
    if (!j || readJson(*j, m)) return std::nullopt;
  }
  // An empty fingerprint would differ from a real one and be judged as a change.
  if (m.fingerprint.empty()) return std::nullopt;
  return m;
}

void CertMemoryPlace::save(const CertMemory& m) const {
  if (state) {
    (void)state->PutNow(kCertSection, m);  // kept in memory for the next flush
    return;
  }
  JsonWriter w;
  writeJson(w, m);
  if (Result<std::string> text = w.finish()) (void)state::writeAtomic(path, *text);
}

}  // namespace korvid::probes
