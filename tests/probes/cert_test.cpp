/*
 * Runs the certificate probe against a scripted server answer and a clock that the tests move,
 * then checks the status, the message, the details and what is left in the memory. A test sets the
 * answer and the time on a Rig, calls run for one check, and calls stored to see what reached the
 * disk. The memory lives either in the state store or in a standalone file, and the main scenario
 * runs over both. The last tests cover damaged or oversized memories, failed dials and a store
 * that cannot write.
 */
#include "probes/cert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "platform/files/path.h"
#include "support/fake_clock.h"
#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using namespace std::chrono_literals;
using korvid::testing::exists;
using korvid::testing::FakeClock;
using korvid::testing::readBytes;
using korvid::testing::ScratchDir;
using korvid::testing::writeBytes;
using monitor::Status;
using platform::PeerCertificate;

// 2025-03-07 22:15 UTC (the tests' local zone is UTC).
const Instant kT0 = Instant::fromUnixNanos(1741385700'000000000);
// The subjects differ so that a check shows which certificate it describes. Only kNew's thumbprint
// has letters, which the lower-case row below depends on.
const PeerCertificate kOld{"1111111111111111111111111111111111111111", "CN=veeam.local,O=Acme"};
const PeerCertificate kNew{"ABCDEF0123456789ABCDEF0123456789ABCDEF01", "CN=veeam.local,O=Acme 2"};

const char* const kChangeMsg =
    "certificat changé sur le port 443 — si Veeam redevient injoignable, l'exception SSL/TLS de "
    "l'antivirus pour ce certificat est probablement à refaire";

std::string detail(const monitor::Check& c, const std::string& key) {
  if (!c.Detail) return "<none>";
  auto it = c.Detail->find(key);
  return it == c.Detail->end() ? "<none>" : it->second;
}

// The whole probe over a store in a scratch folder (or the standalone file when
// the store is absent), a server whose certificate the test swaps, and a clock
// the test moves.
struct Rig {
  // Members are destroyed in reverse order, so the folder outlives the store and the probe that
  // use it.
  ScratchDir dir;
  state::StatePtr store;
  FakeClock clock{kT0};
  // Read again at each dial, so assigning it between two runs swaps the server's certificate.
  Result<std::optional<PeerCertificate>> answer = std::optional<PeerCertificate>(kOld);
  int dials = 0;
  monitor::ProbePtr probe;

  explicit Rig(bool withStore = true) {
    if (withStore) {
      store = *state::OpenState(dir.path("korvid.json"));
      // A constructor cannot use the fatal ASSERT macros, hence EXPECT.
      EXPECT_TRUE(store);
    }
    CertReading r;
    // Nothing creates the Kestrelon folder here, so in a standalone run the first save has to make
    // it.
    r.statePath = dir.path("Kestrelon/veeam-cert-state.json");
    // Both lambdas hold this, so a Rig must not be copied or moved once built.
    r.peer = [this](const std::string& host, int port, Duration limit, const ContextPtr&) {
      ++dials;
      EXPECT_EQ(host, "127.0.0.1");
      EXPECT_EQ(port, 443);
      EXPECT_EQ(limit, 5s);
      return answer;
    };
    r.now = [this] { return clock.get(); };
    probe = newCertProbe(monitor::ProbeDeps{nullptr, store, Logger()}, r);
  }

  // Each run also checks what holds for every outcome: exactly one check, with the same identity
  // and no value. If the list is empty, at(0) throws instead of reading past the end.
  monitor::Check run() {
    auto checks = probe->Check(Context::background());
    EXPECT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks.at(0).ID, "cert:veeam");
    EXPECT_EQ(checks.at(0).Type, "cert");
    EXPECT_FALSE(checks.at(0).Value);
    return checks.at(0);
  }

  // The memory as the disk holds it: fingerprint and first sighting.
  std::string stored() const {
    CertMemoryPlace disk{nullptr, dir.path("Kestrelon/veeam-cert-state.json")};
    // Opens the file anew instead of asking the rig's store, so a memory that was never flushed
    // does not show up.
    if (store) disk.state = *state::OpenState(store->path());
    std::optional<CertMemory> m = disk.load();
    return m ? m->fingerprint + " " + m->first_seen.rfc3339() : "<none>";
  }
};

TEST(CertProbe, Identity) {
  auto p = newCertProbe(monitor::ProbeDeps{});
  EXPECT_EQ(p->ID(), "cert:veeam");
  EXPECT_EQ(p->Type(), "cert");
  EXPECT_EQ(p->Interval(), Duration(300s));
}

// The life of one certificate and of the next, run by run.
TEST(CertProbe, GraceWindowAcrossAReferenceAndAChange) {
  for (bool withStore : {true, false}) {
    SCOPED_TRACE(withStore ? "state store" : "standalone file");
    Rig rig(withStore);

    // With no memory yet, the presented certificate is accepted as the reference and its first
    // sighting is saved.
    auto c = rig.run();  // first reference
    EXPECT_EQ(c.status, Status::OK);
    EXPECT_EQ(c.Msg, "certificat de référence enregistré sur le port 443");
    EXPECT_EQ(detail(c, "thumbprint"), kOld.Thumbprint);
    EXPECT_EQ(detail(c, "subject"), kOld.Subject);
    EXPECT_EQ(rig.stored(), kOld.Thumbprint + " 2025-03-07T22:15:00Z");

    rig.clock.set(kT0 + 5min);  // the same certificate, five minutes on
    c = rig.run();
    // The warning depends only on the age of the first sighting, so even a first reference is
    // reported as changed until its window ends.
    EXPECT_EQ(c.status, Status::Warn);
    EXPECT_EQ(c.Msg,
              "certificat changé il y a 5 min (port 443) — vérifier l'exception antivirus si "
              "Veeam est injoignable");
    EXPECT_EQ(detail(c, "thumbprint"), kOld.Thumbprint);
    EXPECT_EQ(detail(c, "changed_at"), "2025-03-07 22:15");
    EXPECT_EQ(detail(c, "subject"), "<none>");

    rig.clock.set(kT0 + 48h - 1s);  // the last moment of the window
    // 47:59:59 is rounded down to 1 day 23 h. The prefix is 41 bytes, not characters: the accented
    // letter takes two.
    EXPECT_EQ(rig.run().Msg.substr(0, 41), "certificat changé il y a 1 j 23 h (port ");

    rig.clock.set(kT0 + 48h);  // the window is over
    // The window excludes its end: at exactly 48 h the certificate is already stable.
    c = rig.run();
    EXPECT_EQ(c.status, Status::OK);
    EXPECT_EQ(c.Msg, "certificat stable depuis le 2025-03-07 22:15 (port 443)");
    EXPECT_EQ(detail(c, "thumbprint"), kOld.Thumbprint);
    EXPECT_EQ(detail(c, "changed_at"), "<none>");

    const Instant changed = kT0 + 72h;  // a new certificate
    rig.clock.set(changed);
    rig.answer = std::optional<PeerCertificate>(kNew);
    c = rig.run();
    EXPECT_EQ(c.status, Status::Warn);
    EXPECT_EQ(c.Msg, kChangeMsg);
    EXPECT_EQ(detail(c, "previous_thumbprint"), kOld.Thumbprint);
    EXPECT_EQ(detail(c, "current_thumbprint"), kNew.Thumbprint);
    EXPECT_EQ(detail(c, "subject"), kNew.Subject);
    // The change replaces both the fingerprint and the first sighting, so a full new window starts
    // at the change.
    EXPECT_EQ(rig.stored(), kNew.Thumbprint + " 2025-03-10T22:15:00Z");

    rig.clock.set(changed + 5min);  // the new one again: still within its window
    c = rig.run();
    EXPECT_EQ(c.status, Status::Warn);
    EXPECT_EQ(detail(c, "changed_at"), "2025-03-10 22:15");

    rig.clock.set(changed + 48h);  // exactly the window after the change
    c = rig.run();
    EXPECT_EQ(c.status, Status::OK);
    EXPECT_EQ(c.Msg, "certificat stable depuis le 2025-03-10 22:15 (port 443)");
    // Seven runs, seven dials: each check dials once, with no retry and no reuse of an earlier
    // answer.
    EXPECT_EQ(rig.dials, 7);
  }
}

// What the memory may hold before a run, and what the run makes of it: the
// presented certificate is always kNew.
TEST(CertProbe, RememberedMemories) {
  const std::string reference = "certificat de référence enregistré sur le port 443";
  struct Case {
    const char* name;
    std::string memory;  // the section's JSON
    Status want;
    std::string msg;
    // When false, the section must stay byte for byte as it was.
    bool rewritten;
  } cases[] = {
      {"lower-case fingerprint is another text",
       R"({"fingerprint":")" + asciiLower(kNew.Thumbprint) + R"(","first_seen":"2025-03-01T00:00:00Z"})",
       Status::Warn, kChangeMsg, true},
      {"same fingerprint, long ago",
       R"({"fingerprint":")" + kNew.Thumbprint + R"(","first_seen":"2025-03-01T00:00:00Z"})",
       Status::OK, "certificat stable depuis le 2025-03-01 00:00 (port 443)", false},
      {"empty fingerprint counts as none",
       R"({"fingerprint":"","first_seen":"2025-03-01T00:00:00Z"})", Status::OK, reference, true},
      {"wrong kind counts as none", R"({"fingerprint":12})", Status::OK, reference, true},
      {"not an object counts as none", R"("ABCD")", Status::OK, reference, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rig rig;
    // Stores the text as it is, which lets values of the wrong kind in. It must come before the
    // run, since the probe reads the memory there.
    rig.store->putRaw("veeam_cert", tc.memory);
    rig.answer = std::optional<PeerCertificate>(kNew);
    auto c = rig.run();
    EXPECT_EQ(c.status, tc.want);
    EXPECT_EQ(c.Msg, tc.msg);
    // A rewritten memory holds the presented thumbprint and the rig's starting time, in this exact
    // key order.
    const std::string want = tc.rewritten ? R"({"fingerprint":")" + kNew.Thumbprint +
                                                R"(","first_seen":"2025-03-07T22:15:00Z"})"
                                          : tc.memory;
    EXPECT_EQ(state::raw(rig.store, "veeam_cert"), want);
  }
}

// A standalone file that is not JSON is no memory; a new reference replaces it.
TEST(CertProbe, UnreadableStandaloneFileCountsAsNone) {
  Rig rig(false);
  std::filesystem::create_directories(rig.dir.path("Kestrelon"));
  writeBytes(rig.dir.path("Kestrelon/veeam-cert-state.json"), "{\"fingerprint\": \"11");
  EXPECT_EQ(rig.run().Msg, "certificat de référence enregistré sur le port 443");
  EXPECT_EQ(rig.stored(), kOld.Thumbprint + " 2025-03-07T22:15:00Z");
}

// The standalone file is read up to its bound, and a longer one is no memory.
TEST(CertProbe, StandaloneFileBound) {
  const std::string memory =
      R"({"fingerprint":")" + kNew.Thumbprint + R"(","first_seen":"2025-03-01T00:00:00Z"})";
  // The bound itself is still accepted; one byte more is not.
  for (size_t size : {defaults::kCertMemoryMaxBytes, defaults::kCertMemoryMaxBytes + 1}) {
    SCOPED_TRACE(size);
    Rig rig(false);
    std::filesystem::create_directories(rig.dir.path("Kestrelon"));
    // Trailing spaces are valid JSON, so both files hold the same memory and only their size
    // differs.
    writeBytes(rig.dir.path("Kestrelon/veeam-cert-state.json"),
               memory + std::string(size - memory.size(), ' '));
    rig.answer = std::optional<PeerCertificate>(kNew);
    EXPECT_EQ(rig.run().Msg, size <= defaults::kCertMemoryMaxBytes
                                 ? "certificat stable depuis le 2025-03-01 00:00 (port 443)"
                                 : "certificat de référence enregistré sur le port 443");
    // The accepted file keeps its first sighting of 1 March; the oversized one is replaced by a
    // memory dated at the rig's clock.
    EXPECT_EQ(rig.stored(), kNew.Thumbprint + (size <= defaults::kCertMemoryMaxBytes
                                                   ? " 2025-03-01T00:00:00Z"
                                                   : " 2025-03-07T22:15:00Z"));
  }
}

// A failed dial or a server without a certificate: one unknown check, and the
// memory stays exactly as it was.
TEST(CertProbe, FailuresAreUnknownAndLeaveTheMemory) {
  const std::string before = R"({"fingerprint":")" + kOld.Thumbprint + R"(","first_seen":"2025-03-01T00:00:00Z"})";
  struct Case {
    const char* name;
    // Three outcomes are possible: an error, a completed dial without a certificate, and a
    // certificate.
    Result<std::optional<PeerCertificate>> answer;
    std::string msg;
  } cases[] = {
      {"refused", Error::New("connexion à 127.0.0.1:443 : Connection refused"),
       "port 443 injoignable en TLS : connexion à 127.0.0.1:443 : Connection refused"},
      {"no certificate", std::optional<PeerCertificate>(), "aucun certificat présenté sur le port 443"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rig rig;
    rig.store->putRaw("veeam_cert", before);
    // Flush returns an error, so false means it was written. Without this step stored would find
    // nothing on disk.
    ASSERT_FALSE(rig.store->Flush(true, kT0));
    rig.answer = tc.answer;
    auto c = rig.run();
    EXPECT_EQ(c.status, Status::Unknown);
    EXPECT_EQ(c.Msg, tc.msg);
    EXPECT_EQ(state::raw(rig.store, "veeam_cert"), before);
    EXPECT_EQ(rig.stored(), kOld.Thumbprint + " 2025-03-01T00:00:00Z");
  }
  Rig file(false);
  file.answer = Error::New("délai de 5s dépassé");
  EXPECT_EQ(file.run().status, Status::Unknown);
  // A failed dial must not even create the folder of the standalone file.
  EXPECT_FALSE(exists(file.dir.path("Kestrelon")));
}

// The store keeps a new memory even when its file cannot be written.
TEST(CertProbe, UnwrittenStoreKeepsTheMemory) {
  ScratchDir dir;
  auto store = *state::OpenState(dir.path("state/korvid.json"));
  ASSERT_TRUE(store);
  // The store is opened while the folder is merely absent; the plain file put in its place then
  // makes the later write fail.
  writeBytes(dir.path("state"), "a file where the state folder should be");
  FakeClock clock(kT0);
  CertReading r;
  r.statePath = dir.path("unused.json");
  r.peer = [](const std::string&, int, Duration, const ContextPtr&) {
    return Result<std::optional<PeerCertificate>>(std::optional<PeerCertificate>(kOld));
  };
  r.now = [&clock] { return clock.get(); };
  auto probe = newCertProbe(monitor::ProbeDeps{nullptr, store, Logger()}, r);
  // The failed write does not show in the check: the first reference is still OK.
  EXPECT_EQ(probe->Check(Context::background()).at(0).status, Status::OK);
  EXPECT_EQ(state::raw(store, "veeam_cert").value_or("").substr(0, 16), R"({"fingerprint":")");
  clock.set(kT0 + 1h);
  // This warning proves the memory survived: had it been lost, the run would take a first
  // reference again and answer OK.
  EXPECT_EQ(probe->Check(Context::background()).at(0).status, Status::Warn);
}

TEST(CertProbe, DefaultStandaloneFile) {
  EXPECT_EQ(certLegacyStatePath(),
            platform::joinPath({platform::programDataDir(), "Kestrelon", "veeam-cert-state.json"}));
}

}  // namespace
}  // namespace korvid::probes
