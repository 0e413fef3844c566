/*
 * Tests the services probe at two levels: judgeStopped as a pure rule over one entry, its
 * configuration and the uptime, and the whole probe over a fake service manager. The probe opens a
 * manager, lists the services, queries the configuration of those not running, then reports a
 * summary followed by one check per abnormal service. The fake records each name queried, which
 * lets the tests see what the probe skipped and where it stopped.
 */
#include "probes/services.h"

#include <gtest/gtest.h>

#include <map>

#include "support/probe_identity.h"

namespace korvid::probes {
namespace {

using monitor::Status;
using platform::ServiceConfig;
using platform::ServiceEntry;

// The two 4s belong to different scales: kRunning is compared with a service's state, kDisabled
// with its start type.
constexpr uint32_t kRunning = 4;
constexpr uint32_t kManual = 3, kDisabled = 4;

// A service manager as literal facts; counts what the probe asks.
class FakeManager : public platform::ServiceManagerView {
 public:
  std::vector<ServiceEntry> services;
  std::map<std::string, std::optional<ServiceConfig>> configs;
  // Only success or error is looked at here; the bool inside has no meaning.
  Result<bool> listing = true;
  std::vector<std::string> asked;
  // Called after the name has been added to asked, so a hook that looks at asked already sees the
  // service being queried.
  std::function<void()> onQuery;

  Result<std::vector<ServiceEntry>> enumServices() override {
    if (!listing) return listing.error();
    return services;
  }
  // A name with no entry in configs reads the same as an unreadable configuration, so a test that
  // forgets one gets a service that is not counted, not an error.
  std::optional<ServiceConfig> queryConfig(const std::string& name) override {
    asked.push_back(name);
    if (onQuery) onQuery();
    auto it = configs.find(name);
    return it == configs.end() ? std::nullopt : it->second;
  }
};

// A probe reading the fake through a shared pointer the test keeps.
monitor::ProbePtr probeOver(std::shared_ptr<FakeManager> m, Duration up = 2h) {
  // The probe receives a unique_ptr and destroys what it opened. This thin wrapper is what it
  // destroys, while the fake and its asked list stay with the test.
  struct Borrowed : platform::ServiceManagerView {
    std::shared_ptr<FakeManager> m;
    Result<std::vector<ServiceEntry>> enumServices() override { return m->enumServices(); }
    std::optional<ServiceConfig> queryConfig(const std::string& n) override { return m->queryConfig(n); }
  };
  ServicesReading reading;
  reading.open = [m]() -> Result<std::unique_ptr<platform::ServiceManagerView>> {
    auto b = std::make_unique<Borrowed>();
    b->m = m;
    return std::unique_ptr<platform::ServiceManagerView>(std::move(b));
  };
  // The uptime goes in as milliseconds, so the default of 2h reads as 7,200,000.
  reading.tickCount64 = [up] { return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(up).count()); };
  return newServicesProbe(monitor::ProbeDeps{}, reading);
}

// Without arguments this is the configuration that has no excuse for being stopped; each flag adds
// one possible excuse.
ServiceConfig automatic(bool delayed = false, bool triggered = false) {
  return {platform::kStartAutomatic, delayed, triggered};
}

TEST(ServicesProbe, Identity) {
  EXPECT_TRUE(korvid::testing::hasIdentity(newServicesProbe(monitor::ProbeDeps{}), "services", "service", 60s));
}

TEST(ServicesRules, HowAStoppedServiceIsCounted) {
  using V = StoppedVerdict;
  struct Case {
    const char* name;
    ServiceEntry e;
    std::optional<ServiceConfig> cfg;
    Duration up;
    V verdict;
  };
  // Each row changes one fact that decides the verdict. The delay excuse ends at exactly 15
  // minutes, so 14 is Normal and 15 is Abnormal. MapsBroker must match in case, whereas "update"
  // counts in any case and in either the key name or the display name. Manual, disabled and
  // unreadable services are NotCounted, which keeps them out of the normal total too.
  const Case cases[] = {
      {"automatic, no excuse", {"Spooler", "Spouleur d'impression", 1}, automatic(), 2h, V::Abnormal},
      {"trigger-started", {"WinRM", "Gestion à distance", 1}, automatic(false, true), 2h, V::Normal},
      {"delayed, 14 min after boot", {"sppsvc", "Protection logicielle", 1}, automatic(true), 14min, V::Normal},
      {"delayed, 15 min after boot", {"sppsvc", "Protection logicielle", 1}, automatic(true), 15min, V::Abnormal},
      {"MapsBroker by name", {"MapsBroker", "Gestionnaire des cartes", 1}, automatic(), 2h, V::Normal},
      {"mapsbroker is no exception", {"mapsbroker", "Gestionnaire des cartes", 1}, automatic(), 2h, V::Abnormal},
      {"update in the display name", {"edgesvc", "Microsoft Edge UPDATE Service", 1}, automatic(), 2h, V::Normal},
      {"update in the key name", {"gupdate", "Google", 1}, automatic(), 2h, V::Normal},
      {"manual", {"Fax", "Télécopie", 1}, ServiceConfig{kManual, false, false}, 2h, V::NotCounted},
      {"disabled", {"Fax", "Télécopie", 1}, ServiceConfig{kDisabled, false, false}, 2h, V::NotCounted},
      {"configuration unreadable", {"Locked", "Verrouillé", 1}, std::nullopt, 2h, V::NotCounted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeStopped(c.e, c.cfg, c.up), c.verdict);
  }
}

TEST(ServicesProbe, SummaryFirstThenOneCheckPerAbnormalService) {
  auto m = std::make_shared<FakeManager>();
  m->services = {
      {"Spooler", "Spouleur d'impression", 1},       // abnormal
      {"WinRM", "Gestion à distance", 1},            // trigger
      {"W32Time", "Temps Windows", kRunning},        // running: not looked at
      {"wuauserv", "Windows Update", 1},             // updater
      {"Fax", "Télécopie", 1},                       // manual: not counted
      {"sppsvc", "Protection logicielle", 1},        // delayed, long after boot
      {"MapsBroker", "Gestionnaire des cartes", 1},  // named exception
  };
  // W32Time needs no configuration here because a running service is never queried.
  m->configs = {{"Spooler", automatic()},        {"WinRM", automatic(false, true)},
                {"wuauserv", automatic()},       {"Fax", ServiceConfig{kManual, false, false}},
                {"sppsvc", automatic(true)},     {"MapsBroker", automatic()}};
  auto checks = probeOver(m)->Check(Context::background());
  ASSERT_EQ(checks.size(), 3u);
  const auto& s = checks[0];
  EXPECT_EQ(s.ID, "services");
  EXPECT_EQ(s.Type, "service");
  EXPECT_EQ(s.status, Status::Warn);
  EXPECT_EQ(s.Msg, "2 service(s) automatique(s) arrêté(s) sur anomalie");
  EXPECT_EQ(s.Value, 2);
  EXPECT_EQ(s.Unit, "svc");
  // Six services are stopped, and Fax drops out as manual, which leaves 5. WinRM, wuauserv and
  // MapsBroker are the 3 normal ones; Spooler and sppsvc are the 2 in the message and in Value.
  EXPECT_EQ(*s.Detail, (monitor::DetailMap{
                           {"stopped_auto_services", "5, dont 3 normaux (déclencheurs, démarrage différé, updaters)"}}));
  EXPECT_EQ(checks[1].ID, "service:Spooler");
  EXPECT_EQ(checks[1].Type, "service");
  EXPECT_EQ(checks[1].status, Status::Warn);
  EXPECT_EQ(checks[1].Msg, "service automatique arrêté : Spouleur d'impression");
  // The message shows the display name, while the identifier and this detail carry the key name.
  EXPECT_EQ(*checks[1].Detail, (monitor::DetailMap{{"service", "Spooler"}}));
  EXPECT_EQ(checks[2].ID, "service:sppsvc");
  EXPECT_EQ(std::count(m->asked.begin(), m->asked.end(), "W32Time"), 0);
}

TEST(ServicesProbe, NothingStoppedIsOk) {
  auto m = std::make_shared<FakeManager>();
  // With nothing stopped the summary is still sent, with its detail and a count of 0, so an OK
  // result differs from a missing one.
  m->services = {{"W32Time", "Temps Windows", kRunning}};
  auto checks = probeOver(m)->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, Status::OK);
  EXPECT_EQ(checks[0].Msg, "0 service(s) automatique(s) arrêté(s) sur anomalie");
  EXPECT_EQ(checks[0].Value, 0);
  EXPECT_EQ(checks[0].Detail->at("stopped_auto_services"),
            "0, dont 0 normaux (déclencheurs, démarrage différé, updaters)");
}

TEST(ServicesProbe, FailuresAreUnknownSummaries) {
  // The two failures happen at different steps: this manager cannot be opened, the one below opens
  // but cannot list. Only the call named at the start of the message tells them apart.
  ServicesReading refused;
  refused.open = []() -> Result<std::unique_ptr<platform::ServiceManagerView>> {
    return Error::New("Accès refusé.");
  };
  auto cannotOpen = newServicesProbe(monitor::ProbeDeps{}, refused);
  auto m = std::make_shared<FakeManager>();
  m->listing = Error::New("Paramètre incorrect.");
  auto cannotList = probeOver(m);
  const std::pair<monitor::ProbePtr, const char*> cases[] = {
      {cannotOpen, "OpenSCManager : Accès refusé."},
      {cannotList, "EnumServicesStatusEx : Paramètre incorrect."},
  };
  for (auto [p, msg] : cases) {
    auto checks = p->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "services");
    EXPECT_EQ(checks[0].Type, "service");
    EXPECT_EQ(checks[0].status, Status::Unknown);
    EXPECT_EQ(checks[0].Msg, msg);
  }
}

TEST(ServicesProbe, CancelledWalkReportsWhatItSaw) {
  auto m = std::make_shared<FakeManager>();
  m->services = {{"A", "Alpha", 1}, {"B", "Bravo", 1}, {"C", "Charlie", 1}};
  m->configs = {{"A", automatic()}, {"B", automatic()}, {"C", automatic()}};
  auto ctx = Context::withCancel(Context::background());
  // Captures by reference, since a copy of m stored inside the fake would make it own itself and
  // never be freed. The cancel lands during the query for B.
  m->onQuery = [&] {
    if (m->asked.size() == 2) ctx->cancel();
  };
  auto checks = probeOver(m)->Check(ctx);
  // B was already being queried, so it is still judged and reported; C is never asked for. That
  // gives the summary plus two services, and the summary counts only those two.
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].Msg, "2 service(s) automatique(s) arrêté(s) sur anomalie");
  EXPECT_EQ(m->asked, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace korvid::probes
