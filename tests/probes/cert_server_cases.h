// What the peer certificate reading must do against real local servers, shared
// by the host tests (servers in this process) and the Windows tests (servers on
// the host side of Wine, started by tests/wine/cert_servers.sh).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/tls/tls_peer.h"
#include "probes/cert.h"
#include "probes/defaults.h"
#include "support/scratch_dir.h"

namespace korvid::testing {

// A server's certificate as `openssl x509` prints it.
struct ExpectedCertificate {
  std::string thumbprint;  // upper-case hexadecimal, no colons
  std::string subject;     // -nameopt RFC2253
};

inline void expectReadsCertificate(int port, const ExpectedCertificate& want) {
  auto got = platform::tlsPeerCertificate("127.0.0.1", port, defaults::kCertDialLimit,
                                          Context::background());
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Thumbprint, want.thumbprint);
  EXPECT_EQ((*got)->Subject, want.subject);
}

// A server that takes the connection and never answers the handshake: the
// dial ends at its own limit, and the probe says the port is unreachable.
inline void expectSilentServerEndsAtTheLimit(int port) {
  using Clock = std::chrono::steady_clock;
  probes::CertReading r;
  r.port = port;
  ScratchDir dir;
  r.statePath = dir.path("veeam-cert-state.json");
  auto probe = probes::newCertProbe(monitor::ProbeDeps{}, r);
  auto start = Clock::now();
  auto checks = probe->Check(Context::background());
  auto took = Clock::now() - start;
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, monitor::Status::Unknown);
  EXPECT_EQ(checks[0].Msg, "port " + std::to_string(port) +
                               " injoignable en TLS : poignée de main TLS : délai de 5s dépassé");
  EXPECT_GE(took, defaults::kCertDialLimit - std::chrono::milliseconds(50));
  EXPECT_LT(took, defaults::kCertDialLimit + std::chrono::seconds(2));
  EXPECT_FALSE(exists(r.statePath));

  // The run's context ends the same wait sooner.
  auto ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(200));
  start = Clock::now();
  auto got = platform::tlsPeerCertificate("127.0.0.1", port, defaults::kCertDialLimit, ctx);
  took = Clock::now() - start;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "poignée de main TLS : context deadline exceeded");
  EXPECT_LT(took, std::chrono::seconds(2));
}

// Nothing listens: the probe answers unknown at once and leaves its memory.
inline void expectClosedPortLeavesTheMemory(int port) {
  ScratchDir dir;
  auto store = *state::OpenState(dir.path("korvid.json"));
  ASSERT_TRUE(store);
  const std::string before =
      R"({"fingerprint":"1111111111111111111111111111111111111111","first_seen":"2025-03-01T00:00:00Z"})";
  store->putRaw("veeam_cert", before);
  ASSERT_FALSE(store->Flush(true, Instant::now()));
  probes::CertReading r;
  r.port = port;
  r.statePath = dir.path("veeam-cert-state.json");
  auto probe = probes::newCertProbe(monitor::ProbeDeps{nullptr, store, Logger()}, r);
  auto start = std::chrono::steady_clock::now();
  auto checks = probe->Check(Context::background());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, monitor::Status::Unknown);
  const std::string prefix = "port " + std::to_string(port) + " injoignable en TLS : connexion à 127.0.0.1:" +
                             std::to_string(port) + " : ";
  EXPECT_EQ(checks[0].Msg.substr(0, prefix.size()), prefix) << checks[0].Msg;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(state::raw(store, "veeam_cert"), before);
  probes::CertMemory m;
  ASSERT_TRUE((*state::OpenState(dir.path("korvid.json")))->Get("veeam_cert", m));
  EXPECT_EQ(m.fingerprint, "1111111111111111111111111111111111111111");
  EXPECT_EQ(m.first_seen.rfc3339(), "2025-03-01T00:00:00Z");
}

// The probe against a real server: its first run takes the certificate as the
// reference, with the facts as `openssl x509` gives them.
inline void expectProbeTakesReference(int port, const ExpectedCertificate& want) {
  ScratchDir dir;
  auto store = *state::OpenState(dir.path("korvid.json"));
  ASSERT_TRUE(store);
  probes::CertReading r;
  r.port = port;
  r.statePath = dir.path("veeam-cert-state.json");
  auto probe = probes::newCertProbe(monitor::ProbeDeps{nullptr, store, Logger()}, r);
  auto checks = probe->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, monitor::Status::OK) << checks[0].Msg;
  ASSERT_TRUE(checks[0].Detail);
  EXPECT_EQ(checks[0].Detail->at("thumbprint"), want.thumbprint);
  EXPECT_EQ(checks[0].Detail->at("subject"), want.subject);
  probes::CertMemory m;
  ASSERT_TRUE(store->Get("veeam_cert", m));
  EXPECT_EQ(m.fingerprint, want.thumbprint);
}

}  // namespace korvid::testing
