/*
 * Reads the certificate from the local TLS port, pairs it with the remembered one, and joins that
 * reading to judgeCert in a probe.
 */
#include "probes/cert.h"

namespace korvid::probes {

Result<CertFacts> CertReading::operator()(const ContextPtr& ctx) const {
  const std::string port = std::to_string(this->port);
  auto got = peer("127.0.0.1", this->port, dialLimit, ctx);
  if (!got) return wrapf("port " + port + " injoignable en TLS : ", got.error());
  // The dial succeeded but brought no certificate, a case kept apart from the failed dial above.
  if (!*got) return Error::New("aucun certificat présenté sur le port " + port);
  // Braced initialisers run left to right, so the clock is read after the dial and the load.
  return CertFacts{this->port, **got, memory.load(), now()};
}

monitor::ProbePtr newCertProbe(const monitor::ProbeDeps& deps, CertReading reading,
                               Duration graceWindow) {
  reading.memory = {deps.state, reading.statePath.empty() ? certLegacyStatePath() : reading.statePath};
  // Copied before reading is moved away, so the judgement saves to the same place the reading
  // loads from.
  CertMemoryPlace memory = reading.memory;
  return makeProbe<CertFacts>(kCertInfo, std::move(reading),
                              [memory, graceWindow](const CertFacts& f) {
                                CertVerdict v = judgeCert(f, graceWindow);
                                // The memory moves only to a new reference.
                                if (v.remember) memory.save(*v.remember);
                                return std::move(v.checks);
                              });
}

}  // namespace korvid::probes
