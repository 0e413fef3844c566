// The service commands against a scripted service manager (the real one is
// exercised under Wine), with real files for the fleet key and the state.
#include "agent/service/service_commands.h"
#include "agent/service/service_subcommand.h"

#include <gtest/gtest.h>

#include <sstream>

#include "agent/loop.h"
#include "monitor/defaults.h"
#include "state/atomic_write.h"
#include "support/scratch_dir.h"

namespace korvid::agent {
namespace {

using platform::ServiceSpec;
using testing::ScratchDir;

// One service "korvid" at most, its state moved by the commands' requests.
struct FakeSCM {
  bool exists = false;
  ServiceSpec spec;
  uint32_t state = platform::kServiceStopped;
  // Holds create, start, stop and delete requests in order, refused ones included. Opening a
  // service and handling event sources leave no entry, so an empty list means that nothing was
  // asked of the service itself.
  std::vector<std::string> calls;
  // An empty Error means success; a test fills one in to make that request fail.
  Error startError, stopError, commandLineError;
  bool stopIsIgnored = false;  // the service stays running after a stop request
  int eventSources = 0;

  // A handle keeps no state of its own, only a reference to the fake. Handles opened at different
  // times therefore see the same service, and the fake must outlive them.
  struct Svc : platform::Service {
    FakeSCM& m;
    explicit Svc(FakeSCM& m) : m(m) {}
    Result<uint32_t> state() override { return m.state; }
    Error stop() override {
      m.calls.push_back("stop");
      // This check comes before stopError, so a stopped service gives the "not active" error
      // whatever the test has set. Wrapping ErrServiceNotActive lets the commands tell this
      // refusal from a real failure to stop.
      if (m.state == platform::kServiceStopped)
        return Error::Wrap("The service has not been started.", platform::ErrServiceNotActive());
      if (m.stopError) return m.stopError;
      if (!m.stopIsIgnored) m.state = platform::kServiceStopped;
      return {};
    }
    Error start() override {
      m.calls.push_back("start");
      if (m.startError) return m.startError;
      m.state = platform::kServiceRunning;
      return {};
    }
    Result<std::string> commandLine() override {
      if (m.commandLineError) return m.commandLineError;
      return m.spec.commandLine;
    }
    Error remove() override {
      // Only the existence flag is cleared; the spec and the state keep their last values.
      m.calls.push_back("delete");
      m.exists = false;
      return {};
    }
  };

  struct Mgr : platform::ServiceManager {
    FakeSCM& m;
    explicit Mgr(FakeSCM& m) : m(m) {}
    Result<std::unique_ptr<platform::Service>> open(const std::string& name) override {
      if (!m.exists || name != "korvid") return Error::New("The specified service does not exist.");
      return std::unique_ptr<platform::Service>(new Svc(m));
    }
    Result<std::unique_ptr<platform::Service>> create(const ServiceSpec& spec) override {
      m.calls.push_back("create");
      // The state is left alone, so a new service stays stopped until a start request. A running
      // state after install therefore proves that the start took place.
      m.exists = true;
      m.spec = spec;
      return std::unique_ptr<platform::Service>(new Svc(m));
    }
    Error registerEventSource(const std::string&) override {
      // The count goes up even when the registration is refused, so a second attempt would show as
      // 2.
      ++m.eventSources;
      return m.eventSources > 1 ? Error::New("already exists") : Error();
    }
    Error removeEventSource(const std::string&) override {
      --m.eventSources;
      return {};
    }
  };
};

// Joins the fake manager with a real scratch folder and builds the environment that the commands
// run in. The callbacks from env() capture this, so the fixture must outlive every environment it
// hands out.
struct Fixture {
  ScratchDir dir;
  FakeSCM scm;
  std::ostringstream out;
  bool connectFails = false;
  // Built from dir, which must stay declared above it, since members are initialized in
  // declaration order.
  std::string exe = dir.path("bin/korvid.exe");
  std::vector<std::pair<std::string, std::string>> copies;
  Error copyError;

  ServiceCommandEnv env(bool windows = true) {
    ServiceCommandEnv e;
    e.out = &out;
    e.managerAvailable = [windows] { return windows; };
    e.connect = [this]() -> Result<std::unique_ptr<platform::ServiceManager>> {
      if (connectFails) return Error::New("Access is denied.");
      return std::unique_ptr<platform::ServiceManager>(new FakeSCM::Mgr(scm));
    };
    e.executablePath = [this]() -> Result<std::string> { return exe; };
    e.defaultIdentity = dir.path("ProgramData/Kestrelon/korvid/identity");
    // The real writer, so the tests can read the key file back from disk.
    e.writeKeyFile = state::writeAtomic;
    // Records the request and moves no bytes. That is why update tests can name programs that do
    // not exist on disk, Windows paths included.
    e.copyFile = [this](const std::string& from, const std::string& to) {
      copies.emplace_back(from, to);
      return copyError;
    };
    // Returns at once, so waiting for a state costs no time in these tests.
    e.sleep = [](Duration) {};
    return e;
  }

  options opts() {
    options o;
    o.key = "KST-abc";
    // The default address, which install leaves off the service's command line.
    o.url = std::string(defaults::kReportURL);
    o.interval = std::chrono::seconds(60);
    o.identity = dir.path("ProgramData/Kestrelon/korvid/identity");
    return o;
  }

  std::string keyFile() { return dir.path("ProgramData/Kestrelon/korvid/fleet-key"); }
};

TEST(ServiceCommands, OutsideWindowsOnlyResetWorks) {
  Fixture f;
  for (const char* name : {"install", "remove", "update"}) {
    Error e = handleService(name, f.opts(), f.env(/*windows=*/false));
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e.text(), std::string(name) +
                            " manages the Windows service only; on this system run korvid under "
                            "systemd (korvid -systemd prints a unit)");
  }
  EXPECT_TRUE(f.scm.calls.empty());
  EXPECT_FALSE(testing::exists(f.keyFile()));

  // The fixture has written no state file, and the reset succeeds all the same.
  Error e = handleService("reset", f.opts(), f.env(false));
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(f.out.str(), "état de l'agent remis à zéro (" + statePath(f.opts().identity) +
                             "), identité conservée\n");
}

TEST(ServiceCommands, NamesAndTheMissingKey) {
  Fixture f;
  options o = f.opts();
  o.key.clear();
  EXPECT_EQ(handleService("install", o, f.env()).text(), "missing fleet key (-key KST-…)");
  // The key is still empty here, yet the unknown name is what gets reported. The next case shows
  // that names are matched with their case.
  EXPECT_EQ(handleService("start", o, f.env()).text(),
            "unknown subcommand: start (install|remove|update|reset)");
  EXPECT_EQ(handleService("Install", o, f.env()).text(),
            "unknown subcommand: Install (install|remove|update|reset)");
  EXPECT_TRUE(f.scm.calls.empty());
  EXPECT_FALSE(testing::exists(f.keyFile()));
}

TEST(ServiceCommands, InstallCreatesTheServiceWithoutTheKeyOnItsCommandLine) {
  Fixture f;
  // The space in the folder name is what makes the quotes around the program path necessary in the
  // expected command line.
  f.exe = f.dir.path("Program Files/korvid.exe");
  options o = f.opts();
  o.interval = std::chrono::minutes(5);
  o.cfg.ProbeTimeout = std::chrono::seconds(30);  // not passed on
  ASSERT_FALSE(install(o, f.env()));

  EXPECT_EQ(f.scm.spec.name, "korvid");
  EXPECT_EQ(f.scm.spec.displayName, "Kestrelon korvid (supervision)");
  EXPECT_EQ(f.scm.spec.description,
            "Agent de supervision Kestrelon : sondes locales, rapport vers cp.kestrelon.example. "
            "Détection seule, aucune commande distante.");
  // The key and the default URL are both absent; the key goes to its file instead, ended by a
  // newline.
  EXPECT_EQ(f.scm.spec.commandLine, "\"" + f.exe + "\" -interval 5m0s");
  EXPECT_EQ(testing::readBytes(f.keyFile()), "KST-abc\n");
  EXPECT_EQ(f.scm.eventSources, 1);
  EXPECT_EQ(f.scm.state, platform::kServiceRunning);
  EXPECT_EQ(f.out.str(), "service korvid installé et démarré (LocalSystem)\n");

  // A second install names the service and changes nothing.
  f.scm.calls.clear();
  Error again = install(o, f.env());
  EXPECT_EQ(again.text(), "service korvid already exists (run korvid remove first)");
  EXPECT_TRUE(f.scm.calls.empty());
}

TEST(ServiceCommands, InstallPassesOnlyAnotherURL) {
  Fixture f;
  options o = f.opts();
  o.url = "https://cp.test:8443/api/v1/report";
  ASSERT_FALSE(install(o, f.env()));
  // No space in the path, so no quotes, and 60 s is written as 1m0s.
  EXPECT_EQ(f.scm.spec.commandLine, f.exe + " -interval 1m0s -url https://cp.test:8443/api/v1/report");
}

TEST(ServiceCommands, InstallFailures) {
  {
    Fixture f;
    f.connectFails = true;
    EXPECT_EQ(install(f.opts(), f.env()).text(), "SCM (administrator required): Access is denied.");
    // The connection is tried before the key is written, so a refused one leaves no key on disk.
    EXPECT_FALSE(testing::exists(f.keyFile()));
  }
  {
    // The key file cannot be written: no service is created.
    Fixture f;
    // A plain file takes the name of the parent folder, so the folders for the key cannot be
    // created.
    testing::writeBytes(f.dir.path("ProgramData"), "a file where the folder should be");
    EXPECT_TRUE(install(f.opts(), f.env()));
    EXPECT_TRUE(f.scm.calls.empty());
  }
  {
    Fixture f;
    f.scm.startError = Error::New("The service did not respond.");
    EXPECT_EQ(install(f.opts(), f.env()).text(),
              "service created but not started: The service did not respond.");
    // A failed start does not undo the installation: the service stays registered.
    EXPECT_TRUE(f.scm.exists);
  }
}

TEST(ServiceCommands, RemoveStopsAndDeletes) {
  Fixture f;
  EXPECT_EQ(remove(f.opts(), f.env()).text(), "service korvid not found");
  f.scm.exists = true;
  f.scm.eventSources = 1;
  f.scm.state = platform::kServiceStopped;  // the refused stop is fine
  ASSERT_FALSE(remove(f.opts(), f.env()));
  // The refused stop is listed too, because the fake records a request before judging it.
  EXPECT_EQ(f.scm.calls, (std::vector<std::string>{"stop", "delete"}));
  EXPECT_EQ(f.scm.eventSources, 0);
  EXPECT_EQ(f.out.str(), "service korvid supprimé\n");
}

TEST(ServiceCommands, UpdateFromAnotherPathReplacesAndRestarts) {
  Fixture f;
  f.scm.exists = true;
  f.scm.state = platform::kServiceRunning;
  const std::string installed = f.dir.path("Program Files/Kestrelon/korvid.exe");
  // The target of the copy is taken from this line: the quotes are stripped and the arguments
  // after them dropped.
  f.scm.spec.commandLine = "\"" + installed + "\" -interval 1m0s";
  ASSERT_FALSE(update(f.opts(), f.env()));
  EXPECT_EQ(f.copies, (std::vector<std::pair<std::string, std::string>>{{f.exe, installed}}));
  EXPECT_EQ(f.out.str(), "stopping korvid...\nreplacing " + installed +
                             "\nstarting korvid...\nupdate complete\n");
  EXPECT_EQ(f.scm.state, platform::kServiceRunning);
}

TEST(ServiceCommands, UpdateFromTheInstalledFileOnlyRestarts) {
  Fixture f;
  f.scm.exists = true;
  f.scm.state = platform::kServiceStopped;  // already stopped: error 1062 is accepted
  // The registered program is the one running the command, so there is nothing to copy. The
  // service is started at the end even though it was stopped before the update.
  f.scm.spec.commandLine = f.exe + " -interval 1m0s";
  ASSERT_FALSE(update(f.opts(), f.env()));
  EXPECT_TRUE(f.copies.empty());
  EXPECT_EQ(f.out.str(),
            "stopping korvid...\nalready the installed binary (same path) — nothing to replace\n"
            "starting korvid...\nupdate complete\n");
}

TEST(ServiceCommands, UpdateFailures) {
  {
    Fixture f;
    EXPECT_EQ(update(f.opts(), f.env()).text(), "service korvid not found (run korvid install first)");
  }
  {
    Fixture f;
    f.scm.exists = true;
    // The opening quote is never closed, so the end of the path cannot be told from the arguments.
    // The update gives up before it asks for a stop, and its message quotes the line with escapes.
    f.scm.spec.commandLine = R"("C:\Program Files\korvid.exe -interval 1m0s)";
    EXPECT_EQ(update(f.opts(), f.env()).text(),
              R"(could not parse the installed binary path from "\"C:\\Program Files\\korvid.exe -interval 1m0s")");
    EXPECT_TRUE(f.scm.calls.empty());
  }
  {
    Fixture f;
    f.scm.exists = true;
    f.scm.state = platform::kServiceRunning;
    // Unlike the "not active" refusal, this error ends the update before the program is copied.
    f.scm.stopError = Error::New("Access is denied.");
    f.scm.spec.commandLine = "C:\\korvid\\korvid.exe";
    EXPECT_EQ(update(f.opts(), f.env()).text(), "stopping the service: Access is denied.");
    EXPECT_TRUE(f.copies.empty());
  }
  {
    // The copy fails: the previous program is started again.
    Fixture f;
    f.scm.exists = true;
    f.scm.state = platform::kServiceRunning;
    f.scm.spec.commandLine = "C:\\korvid\\korvid.exe";
    f.copyError = Error::New("open C:\\korvid\\.korvid-update-1: Access is denied.");
    EXPECT_EQ(update(f.opts(), f.env()).text(),
              "copy failed, restarted the previous binary instead: open "
              "C:\\korvid\\.korvid-update-1: Access is denied.");
    // One start only: the one that brings the previous program back after the failed copy.
    EXPECT_EQ(f.scm.calls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(f.scm.state, platform::kServiceRunning);
  }
}

TEST(ServiceCommands, WaitForStateGivesUpAfterTheLimit) {
  FakeSCM scm;
  scm.state = platform::kServiceStopPending;
  FakeSCM::Svc s(scm);
  int sleeps = 0;
  // The limit is measured on the real clock, not by adding up the 300 ms pauses asked for. The
  // callback sleeps 10 ms each time, so the 30 ms run out after a few polls; their exact number
  // depends on the machine, hence the loose check on sleeps.
  Error e = waitForState(s, platform::kServiceStopped, std::chrono::milliseconds(30),
                         [&](Duration d) {
                           EXPECT_EQ(d, std::chrono::milliseconds(300));
                           ++sleeps;
                           std::this_thread::sleep_for(std::chrono::milliseconds(10));
                         });
  EXPECT_EQ(e.text(), "still in state 3 after 30ms");
  EXPECT_GE(sleeps, 1);
  scm.state = platform::kServiceStopped;
  // The state is already the wanted one, so the wait ends without a pause and the null callback is
  // never called.
  EXPECT_FALSE(waitForState(s, platform::kServiceStopped, std::chrono::seconds(30), nullptr));

  // A limit too large to add to the clock waits on rather than giving up at once.
  scm.state = platform::kServiceStopPending;
  int polls = 0;
  EXPECT_FALSE(waitForState(s, platform::kServiceStopped, Duration::max(), [&](Duration) {
    // The state changes during the third pause, and the read that follows ends the wait, hence
    // exactly three polls.
    if (++polls == 3) scm.state = platform::kServiceStopped;
  }));
  EXPECT_EQ(polls, 3);
}

TEST(ServiceCommands, ResetStopsTheRunningServiceAndKeepsTheIdentity) {
  Fixture f;
  f.scm.exists = true;
  f.scm.state = platform::kServiceRunning;
  const std::string path = statePath(f.opts().identity);
  // Three sections, of which only the identity may survive the reset.
  ASSERT_FALSE(state::writeAtomic(
      path, R"({"config": {"version": "v1"}, "identity": {"machine_id": "m1"}, "eset_log": 3})"));
  ASSERT_FALSE(resetWithService(f.opts(), f.env()));
  EXPECT_EQ(f.out.str(), "stopping korvid...\nétat de l'agent remis à zéro (" + path +
                             "), identité conservée\nstarting korvid...\n");
  // The file is written anew with indentation, so the expected text differs in layout from the
  // input.
  EXPECT_EQ(testing::readBytes(path), "{\n  \"identity\": {\n    \"machine_id\": \"m1\"\n  }\n}");
  EXPECT_EQ(f.scm.state, platform::kServiceRunning);
}

TEST(ServiceCommands, ResetOfAnUnreadableStateRestartsTheServiceAndChangesNothing) {
  Fixture f;
  f.scm.exists = true;
  f.scm.state = platform::kServiceRunning;
  const std::string path = statePath(f.opts().identity);
  ASSERT_FALSE(state::writeAtomic(path, "{\"identity\": "));
  Error e = resetWithService(f.opts(), f.env());
  ASSERT_TRUE(e);
  // A result of 0 from rfind with start 0 means that the text begins with this prefix. What the
  // parser says after it is not checked.
  EXPECT_EQ(e.text().rfind("fichier d'état de l'agent illisible (" + path + ") : ", 0), 0u) << e.text();
  EXPECT_NE(e.text().find(" — rien n'a été modifié"), std::string::npos);
  EXPECT_EQ(testing::readBytes(path), "{\"identity\": ");
  // The service was running before the command, so it is started again although the reset failed.
  EXPECT_EQ(f.scm.calls, (std::vector<std::string>{"stop", "start"}));
}

TEST(ServiceCommands, ResetLeavesAStoppedServiceStopped) {
  Fixture f;
  f.scm.exists = true;
  ASSERT_FALSE(resetWithService(f.opts(), f.env()));
  // The fixture's service is stopped by default, so the reset neither asks for a stop nor starts
  // it afterwards.
  EXPECT_TRUE(f.scm.calls.empty());
  EXPECT_EQ(f.out.str().find("stopping"), std::string::npos);
}

}  // namespace
}  // namespace korvid::agent
