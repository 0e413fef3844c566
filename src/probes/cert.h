// The certificate that the local backup server presents on its TLS port. The
// probe remembers the certificate's fingerprint and when it was first seen, and
// warns for a while after it changes: a new certificate can make the backup
// server unreachable until the antivirus's SSL/TLS exception for it is redone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"
#include "monitor/probe.h"
#include "platform/tls/tls_peer.h"
#include "probes/defaults.h"
#include "probes/kit.h"
#include "state/state.h"

namespace korvid::probes {

inline const ProbeInfo kCertInfo{"cert:veeam", "cert", defaults::kCertInterval};

// The memory between runs.
struct CertMemory {
  std::string fingerprint;
  Instant first_seen;
};
void writeJson(JsonWriter& w, const CertMemory& m);
Error readJson(const Json& j, CertMemory& m);

inline constexpr const char* kCertSection = "veeam_cert";

// "veeam-cert-state.json" in the Kestrelon folder under ProgramData: the older
// standalone memory, the memory itself when the agent has no state store.
std::string certLegacyStatePath();

// Where the memory lives: the store's section, or without a store the file.
struct CertMemoryPlace {
  state::StatePtr state;  // may be absent
  std::string path;       // the standalone file

  // The remembered certificate; nothing when there is none, it cannot be read,
  // or its fingerprint is empty.
  std::optional<CertMemory> load() const;
  // Stores m: in the store, written at once, else in the file. Failures are
  // not reported (the store keeps the memory for its next write).
  void save(const CertMemory& m) const;
};

// What one run learnt: the certificate presented, what was remembered, and when.
struct CertFacts {
  int port = defaults::kCertPort;
  platform::PeerCertificate cert;
  std::optional<CertMemory> memory;
  Instant now;
};

// The one check of a run, and the memory to store when it moves.
struct CertVerdict {
  std::vector<monitor::Check> checks;
  std::optional<CertMemory> remember;
};

CertVerdict judgeCert(const CertFacts& facts, Duration graceWindow);

// The dial and the memory's reading; tests script the platform call and the clock.
struct CertReading {
  int port = defaults::kCertPort;
  Duration dialLimit = defaults::kCertDialLimit;
  std::string statePath;  // empty: certLegacyStatePath()
  std::function<Result<std::optional<platform::PeerCertificate>>(
      const std::string& host, int port, Duration limit, const ContextPtr& ctx)>
      peer = platform::tlsPeerCertificate;
  std::function<Instant()> now = Instant::now;
  CertMemoryPlace memory;  // set by newCertProbe

  Result<CertFacts> operator()(const ContextPtr& ctx) const;
};

// The probe on deps.state (or the standalone file without one).
monitor::ProbePtr newCertProbe(const monitor::ProbeDeps& deps, CertReading reading = {},
                               Duration graceWindow = defaults::kCertGraceWindow);

}  // namespace korvid::probes
