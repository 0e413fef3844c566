#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "agent/entry.h"
#include "base/text.h"
#include "platform/files/path.h"
#include "platform/process/process.h"

namespace korvid::agent {
namespace {

namespace fs = std::filesystem;

// A private agent folder for the test's lifetime, given to the entry as the
// folder of its default identity, so that the fleet key file is one the test
// controls.
class ScopedAgentFolder {
 public:
  ScopedAgentFolder() {
    // Test cases may run as parallel processes: each takes a folder of its own.
    dir_ = fs::temp_directory_path() / ("korvid-entry-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "Kestrelon" / "korvid");
  }
  ~ScopedAgentFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir() const { return dir_; }
  std::string identity() const {
    return platform::joinPath({dir_.string(), "Kestrelon", "korvid", "identity"});
  }
  void writeFleetKey(const std::string& content) const {
    std::ofstream(dir_ / "Kestrelon" / "korvid" / "fleet-key", std::ios::binary) << content;
  }

 private:
  fs::path dir_;
};

const std::string kMissingKey =
    "clé de parc manquante (-key KST-…)\n"
    "korvid est l'agent RÉSIDENT : il rapporte en continu au plan de contrôle et se configure "
    "avec la clé du parc (Windows : korvid install -key KST-…).\n"
    "Pour un simple relevé local de diagnostic (affichage, -json), utiliser orvex.\n";

const std::string kVersionLine = "korvid 0.6.0 (windows/amd64)\n";

// Runs the entry with hooks that record what it hands off.
class EntryTest : public ::testing::Test {
 protected:
  EntryTest() {
    hooks.handleService = [this](const std::string& name, const options& o) {
      serviceCalls.push_back(name);
      lastOptions = o;
      return serviceResult;
    };
    hooks.runAsServiceIfNeeded = [this](const options&) { return startedAsService; };
    hooks.refuseAsServiceIfNeeded = [this](const Error& why) {
      if (startedAsService) serviceRefusals.push_back(why.text());
      return startedAsService;
    };
    hooks.status = [this](const options& o, std::ostream& to) {
      lastOptions = o;
      to << "status\n";
      return statusResult;
    };
    hooks.defaultIdentityPath = [this] { return programData.identity(); };
    hooks.run = [this](const ContextPtr& ctx, const Logger&, const options& o) {
      ++runs;
      lastOptions = o;
      EXPECT_FALSE(ctx->done());
      return runResult;
    };
    hooks.isStateUnreadable = [this](const Error& e) { return stateUnreadable && is(e, runResult); };
  }

  int start(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return runEntry(std::move(args), out, err, hooks);
  }

  ScopedAgentFolder programData;
  EntryHooks hooks;
  std::ostringstream out, err;
  std::vector<std::string> serviceCalls, serviceRefusals;
  int statusResult = 0;
  int runs = 0;
  std::optional<options> lastOptions;
  Error serviceResult, runResult;
  bool startedAsService = false, stateUnreadable = false;
};

TEST_F(EntryTest, VersionWinsOverSubcommandAndOtherFlags) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-version", "install"}, {"install", "-version"},
           {"--version", "-systemd", "-threshold", "cpu"}, {"-version=true", "-key", "K"}}) {
    EXPECT_EQ(start(args), 0);
    EXPECT_EQ(out.str(), kVersionLine);
    EXPECT_EQ(err.str(), "") << "nothing else is evaluated";
  }
  EXPECT_TRUE(serviceCalls.empty());
  EXPECT_EQ(runs, 0);
}

// Every local user reads a command line: the key goes to the fleet key file,
// and only the steps that put it there (on the standard error stream) name it.
TEST_F(EntryTest, SystemdUnitKeepsTheKeyOffItsCommandLine) {
  EXPECT_EQ(start({"-systemd"}), 0);
  EXPECT_NE(out.str().find("\nExecStart=/usr/local/bin/korvid\nRestart=always\n"), std::string::npos)
      << out.str();
  EXPECT_EQ(err.str(), "") << "no key, no steps";
  EXPECT_EQ(start({"install", "-systemd", "-key", "KST-1'x", "-auto-remediate"}), 0);
  EXPECT_NE(out.str().find("\nExecStart=/usr/local/bin/korvid -auto-remediate\n"), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("KST-1"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("printf '%s\\n' 'KST-1'\\''x' | install -o korvid -g korvid -m 0600 "
                           "/dev/stdin /var/lib/korvid/fleet-key\n"),
            std::string::npos)
      << err.str();
  EXPECT_TRUE(serviceCalls.empty());
  EXPECT_EQ(runs, 0);
}

TEST_F(EntryTest, SystemdUnitKeysInOrder) {
  ASSERT_EQ(start({"-systemd", "-key", "K"}), 0);
  std::vector<std::string> keys;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    keys.push_back(line[0] == '[' ? line : line.substr(0, line.find('=')));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "[Unit]", "Description", "After", "Wants", "[Service]", "ExecStart",
                      "Restart", "RestartSec", "RestartPreventExitStatus", "User", "Group",
                      "StateDirectory", "StateDirectoryMode", "SupplementaryGroups", "[Install]",
                      "WantedBy"}));
  EXPECT_NE(out.str().find("\n\n[Service]\n"), std::string::npos);
  EXPECT_NE(out.str().find("\n\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_EQ(out.str().back(), '\n');
}

TEST_F(EntryTest, SubcommandGetsOptionsAndItsErrorExitsTwo) {
  EXPECT_EQ(start({"remove", "-key", "K"}), 0);
  EXPECT_EQ(serviceCalls, std::vector<std::string>{"remove"});
  EXPECT_EQ(lastOptions->key, "K");

  serviceResult = Error::New("service korvid not found");
  EXPECT_EQ(start({"remove"}), 2);
  EXPECT_EQ(err.str(), "service korvid not found\n");
  EXPECT_EQ(runs, 0);
}

// The key check belongs to install itself: no missing-key message, and the fleet
// key file is not consulted for a subcommand.
TEST_F(EntryTest, InstallWithoutKeyFailsInTheSubcommand) {
  hooks.handleService = EntryHooks{}.handleService;
  programData.writeFleetKey("KST-from-file\n");
  EXPECT_EQ(start({"install"}), 2);
  EXPECT_EQ(err.str(), "missing fleet key (-key KST-…)\n");
}

TEST_F(EntryTest, SubcommandNamesAreExact) {
  hooks.handleService = EntryHooks{}.handleService;
  for (const char* name : {"Install", "REMOVE", "start", " reset"}) {
    EXPECT_EQ(start({name, "-key", "K"}), 2);
    EXPECT_EQ(err.str(), "unknown subcommand: " + std::string(name) +
                             " (install|remove|update|reset)\n");
  }
}

TEST_F(EntryTest, FleetKeyFileSuppliesMissingKey) {
  programData.writeFleetKey("  KST-abc\r\n");
  EXPECT_EQ(start({}), 0);
  ASSERT_EQ(runs, 1);
  EXPECT_EQ(lastOptions->key, "KST-abc");

  // -key wins over the file.
  EXPECT_EQ(start({"-key", "KST-cli"}), 0);
  EXPECT_EQ(lastOptions->key, "KST-cli");
}

TEST_F(EntryTest, FleetKeyFileBesideCustomIdentity) {
  fs::path other = programData.dir() / "elsewhere";
  fs::create_directories(other);
  std::ofstream(other / "fleet-key") << "KST-other\n";
  EXPECT_EQ(start({"-identity", (other / "identity").string()}), 0);
  ASSERT_EQ(runs, 1);
  EXPECT_EQ(lastOptions->key, "KST-other");
}

TEST_F(EntryTest, MissingKeyMessage) {
  for (const char* content : {"", " \n\t\n"}) {
    programData.writeFleetKey(content);
    EXPECT_EQ(start({}), 2);
    EXPECT_EQ(err.str(), kMissingKey);
  }
  fs::remove(programData.dir() / "Kestrelon" / "korvid" / "fleet-key");
  EXPECT_EQ(start({"-once"}), 2);
  EXPECT_EQ(err.str(), kMissingKey);
  EXPECT_EQ(runs, 0);
}

// An empty first argument is an empty subcommand: the flags after it are still
// read, and the agent runs as without a subcommand.
TEST_F(EntryTest, EmptyFirstArgumentIsNoSubcommand) {
  EXPECT_EQ(start({"", "-key", "K"}), 0);
  EXPECT_TRUE(serviceCalls.empty());
  ASSERT_EQ(runs, 1);
  EXPECT_EQ(lastOptions->key, "K");
}

TEST_F(EntryTest, DashArgumentIsAlwaysAFlag) {
  EXPECT_EQ(start({"-install"}), 2);
  EXPECT_EQ(err.str().rfind("flag provided but not defined: -install\nUsage of korvid:\n", 0), 0u)
      << err.str();
  // A subcommand name after the flags is a left-over argument, ignored.
  EXPECT_EQ(start({"-key", "K", "install"}), 0);
  EXPECT_TRUE(serviceCalls.empty());
  EXPECT_EQ(runs, 1);
}

TEST_F(EntryTest, HelpAndBadFlags) {
  EXPECT_EQ(start({"-h"}), 0);
  EXPECT_EQ(err.str().rfind("Usage of korvid:\n  -apache-max-workers int\n", 0), 0u) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(start({"install", "-help"}), 0);
  EXPECT_TRUE(serviceCalls.empty());

  EXPECT_EQ(start({"-interval", "soon", "-key", "K"}), 2);
  EXPECT_EQ(err.str().rfind("invalid value \"soon\" for flag -interval: parse error\n", 0), 0u);
  EXPECT_EQ(runs, 0);
}

TEST_F(EntryTest, UsageListsDefaults) {
  start({"-h"});
  const std::string usage = err.str();
  std::string identity = programData.identity();
  for (const std::string& want : {
           std::string("  -interval duration\n    \tcadence d'envoi des rapports (default 1m0s)\n"),
           std::string("  -timeout duration\n    \tbudget par sonde (default 1m30s)\n"),
           std::string("  -url string\n    \tendpoint du plan de contrôle (default "
                       "\"https://cp.kestrelon.example/api/v1/report\")\n"),
           "  -identity string\n    \tfichier d'identité de la machine (clé privée Ed25519) "
           "(default " + quote(identity) + ")\n",
           std::string("  -once\n    \tun cycle + envoi, puis sortir (test d'enrôlement)\n"),
           std::string("  -key string\n    \tclé de parc (obligatoire) : sert à l'enrôlement "
                       "de la machine\n  -once\n"),
       })
    EXPECT_NE(usage.find(want), std::string::npos) << want << "\n--- in ---\n" << usage;
}

TEST_F(EntryTest, MalformedThresholdReportedBeforeLaterErrors) {
  hooks.handleService = EntryHooks{}.handleService;
  EXPECT_EQ(start({"bogus", "-threshold", "cpu"}), 2);
  EXPECT_EQ(err.str(),
            "seuil ignoré (attendu motif=warn/crit) : \"cpu\"\n"
            "unknown subcommand: bogus (install|remove|update|reset)\n");

  EXPECT_EQ(start({"-threshold", "cpu=x"}), 2);
  EXPECT_EQ(err.str(), "seuil ignoré (aucune borne lisible) : \"cpu=x\"\n" + kMissingKey);
}

TEST_F(EntryTest, DefaultOptions) {
  ASSERT_EQ(start({"-key", "K"}), 0);
  const options& o = *lastOptions;
  EXPECT_EQ(o.url, "https://cp.kestrelon.example/api/v1/report");
  EXPECT_EQ(o.interval, std::chrono::seconds(60));
  EXPECT_FALSE(o.once);
  EXPECT_FALSE(o.autoRemediate);
  EXPECT_EQ(o.identity, programData.identity());
  EXPECT_EQ(o.cfg.Tick, std::chrono::seconds(5));
  EXPECT_EQ(o.cfg.ProbeTimeout, std::chrono::seconds(90));
  EXPECT_EQ(o.cfg.Hysteresis, 0);
  EXPECT_TRUE(o.cfg.Intervals.empty());
  EXPECT_TRUE(o.cfg.Thresholds.empty());
  EXPECT_TRUE(o.cfg.Disabled.empty());
  EXPECT_EQ(o.cfg.ApacheURL, "");
  EXPECT_EQ(o.cfg.ApacheMaxWorker, 0);
  EXPECT_EQ(o.cfg.FPMPoolTimeout, Duration(0));
  EXPECT_EQ(o.cfg.FPMConcurrency, 0);
}

TEST_F(EntryTest, EveryFlagReachesItsField) {
  ASSERT_EQ(start({"-key=KST-9", "--url", "https://cp.test/api/v1/report", "-interval", "2m",
                   "-timeout", "0", "-once", "-auto-remediate", "-identity", "/srv/id",
                   "-apache-url", "http://127.0.0.1/server-status", "-apache-max-workers", "150",
                   "-disable", "apache, inode:*,", "-threshold", "disk:*=90/95, cpu=/99"}),
            0)
      << err.str();
  const options& o = *lastOptions;
  EXPECT_EQ(o.key, "KST-9");
  EXPECT_EQ(o.url, "https://cp.test/api/v1/report");
  EXPECT_EQ(o.interval, std::chrono::minutes(2));
  EXPECT_TRUE(o.once);
  EXPECT_TRUE(o.autoRemediate);
  EXPECT_EQ(o.identity, "/srv/id");
  // Zero stays zero here; the agent loop puts its default in.
  EXPECT_EQ(o.cfg.ProbeTimeout, Duration(0));
  EXPECT_EQ(o.cfg.Tick, std::chrono::seconds(5));
  EXPECT_EQ(o.cfg.ApacheURL, "http://127.0.0.1/server-status");
  EXPECT_EQ(o.cfg.ApacheMaxWorker, 150);
  EXPECT_EQ(o.cfg.Disabled, (std::vector<std::string>{"apache", " inode:*", ""}));
  monitor::ThresholdMap want{{"disk:*", {90, 95}}, {"cpu", {std::nullopt, 99}}};
  EXPECT_EQ(o.cfg.Thresholds, want);
}

TEST_F(EntryTest, ExitCodesOfTheConsoleRun) {
  EXPECT_EQ(start({"-key", "K"}), 0);
  EXPECT_EQ(err.str(), "");

  runResult = Error::New("initialisation : boom");
  EXPECT_EQ(start({"-key", "K"}), 1);
  EXPECT_EQ(err.str(), "initialisation : boom\n");

  stateUnreadable = true;
  EXPECT_EQ(start({"-key", "K"}), 3);
  EXPECT_EQ(err.str(), "initialisation : boom\n");
}

// The fleet key and the signed reports go in clear over plain http: only a
// control plane on this machine may be reached that way.
TEST_F(EntryTest, PlainHttpUrlOnlyTowardsThisMachine) {
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"http://cp.example/api/v1/report", false},
      {"HTTP://cp.example", false},
      {"http://10.0.0.1:8080/api/v1/report", false},
      {"http://127.0.0.1.example/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://user:hunter2@cp.example/", false},
      {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3/api/v1/report", true},
      {"http://[::1]/", true},
      {"http://localhost:8080/api/v1/report", true},
      {"http://LOCALHOST/", true},
      {"https://cp.example/api/v1/report", true},
      {"https://10.0.0.1:8443/", true},
  };
  for (const Case& c : cases) {
    runs = 0;
    const int code = start({"-key", "K", "-url", c.url});
    EXPECT_EQ(code, c.accepted ? 0 : 2) << c.url << "\n" << err.str();
    EXPECT_EQ(runs, c.accepted ? 1 : 0) << c.url;
    if (c.accepted) continue;
    EXPECT_NE(err.str().find(" : http en clair refusé hors de cette machine "), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("hunter2"), std::string::npos) << err.str();
  }
  // A subcommand is refused the same way, before it could keep the URL.
  EXPECT_EQ(start({"install", "-key", "K", "-url", "http://cp.example/"}), 2);
  EXPECT_TRUE(serviceCalls.empty());
}

TEST_F(EntryTest, ServiceManagerStartSkipsConsoleRun) {
  startedAsService = true;
  EXPECT_EQ(start({"-key", "K"}), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(serviceRefusals.empty());
}

// A service that cannot start still goes through the dispatcher, whose error
// event says why; the console keeps its messages.
TEST_F(EntryTest, ServiceThatCannotStartIsRefusedThroughTheDispatcher) {
  startedAsService = true;
  EXPECT_EQ(start({}), 2);
  ASSERT_EQ(serviceRefusals.size(), 1u);
  EXPECT_EQ(serviceRefusals[0], "clé de parc manquante (-key KST-…) : aucune clé dans " +
                                    fleetKeyPath(programData.identity()));
  EXPECT_EQ(start({"-key", "K", "-url", "cp.example.com"}), 2);
  ASSERT_EQ(serviceRefusals.size(), 2u);
  EXPECT_EQ(serviceRefusals[1], "URL \"cp.example.com\" : schéma absent");
  EXPECT_EQ(runs, 0);

  startedAsService = false;
  EXPECT_EQ(start({}), 2);
  EXPECT_EQ(err.str(), kMissingKey);
  EXPECT_EQ(serviceRefusals.size(), 2u);
}

// A URL the exchanges cannot read is refused before anything starts or is
// installed, with the exchanges' own words.
TEST_F(EntryTest, UnreadableUrlRefusedBeforeAnything) {
  hooks.handleService = EntryHooks{}.handleService;
  struct Case {
    std::string url, message;
  } cases[] = {
      {"cp.example.com", "URL \"cp.example.com\" : schéma absent"},
      {"ftp://cp.example/", "URL \"ftp://cp.example/\" : schéma non pris en charge \"ftp\""},
      {"https:///api/v1/report", "URL \"https:///api/v1/report\" : hôte absent"},
      {"https://cp.example:99999/", "URL \"https://cp.example:99999/\" : port illisible"},
  };
  for (const Case& c : cases) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-key", "K"}, {"install", "-key", "K"}, {"status"}}) {
      args.insert(args.end(), {"-url", c.url});
      EXPECT_EQ(start(args), 2) << c.url;
      EXPECT_EQ(err.str(), c.message + "\n");
      EXPECT_EQ(out.str(), "");
    }
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(EntryTest, StatusAnswersWithItsOwnExitCode) {
  for (int code : {0, 1}) {
    statusResult = code;
    EXPECT_EQ(start({"status"}), code);
    EXPECT_EQ(out.str(), "status\n");
    EXPECT_EQ(lastOptions->identity, programData.identity());
  }
  EXPECT_TRUE(serviceCalls.empty());
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace korvid::agent
