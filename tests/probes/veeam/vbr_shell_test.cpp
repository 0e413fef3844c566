/*
 * Follows a Veeam session query from locating the module and the shell, through building the
 * command, to turning the child process result into checks or an error text. Registry, file
 * system, clock and process start are replaced by functions in one VeeamCalls value, so each test
 * describes a machine and then overrides single members. The module path found also shapes the
 * error text, which reports whether the module was located. A query yields either checks or an
 * error here, except that blank output yields neither.
 */
#include "probes/veeam/vbr_shell.h"
#include "probes/defaults.h"
#include "probes/veeam/veeam_checks.h"

#include <gtest/gtest.h>

#include <set>

namespace korvid::probes {
namespace {

using monitor::Status;

// Starts at Console because the tests put an installation root, ending in a backslash, in front of
// it.
const std::string kManifest = "Console\\Veeam.Backup.PowerShell\\Veeam.Backup.PowerShell.psd1";
const std::string kWindowsPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// Describes a machine where only the listed files exist and only Windows PowerShell is found by
// lookup. A null corePath makes the registry read fail, which is a different case from an empty
// value. The lambdas capture their data by value, so they stay valid after this function returns.
VeeamCalls facts(std::optional<std::string> corePath, std::set<std::string> files) {
  VeeamCalls f;
  f.regString = [corePath](const std::string& key, const std::string& value) -> Result<std::string> {
    EXPECT_EQ(key, "SOFTWARE\\Veeam\\Veeam Backup and Replication");
    EXPECT_EQ(value, "CorePath");
    if (!corePath) return Error::New("Le fichier spécifié est introuvable.");
    return *corePath;
  };
  f.fileExists = [files](const std::string& p) { return files.count(p) > 0; };
  f.lookTrustedPath = [](const std::string&) { return std::nullopt; };
  f.systemProgram = [](const std::string& rel) -> std::optional<std::string> {
    EXPECT_EQ(rel, "WindowsPowerShell\\v1.0\\powershell");
    return kWindowsPowerShell;
  };
  f.now = [] { return *Instant::parseRFC3339("2025-03-08T20:00:00Z"); };
  // Fails a test that reaches process start without having replaced this member first.
  f.run = [](const ContextPtr&, const platform::ChildCommand&) {
    ADD_FAILURE() << "no process expected";
    return platform::ChildOutput{};
  };
  return f;
}

TEST(VBRModulePath, Table) {
  const std::string fromCore = "D:\\Veeam\\B&R\\" + kManifest;
  const std::string std64 = "C:\\Program Files\\Veeam\\Backup and Replication\\" + kManifest;
  const std::string std32 = "C:\\Program Files (x86)\\Veeam\\Backup and Replication\\" + kManifest;
  struct Case {
    std::optional<std::string> core;
    std::set<std::string> files;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"D:\\Veeam\\B&R\\Backup\\", {fromCore, std64}, fromCore},  // trailing backslash
           {"D:\\Veeam\\B&R\\Backup\\\\", {fromCore}, fromCore},
           {"D:\\Veeam\\B&R\\Backup", {std64, std32}, std64},  // CorePath's manifest missing
           {"", {fromCore, std32}, std32},
           {std::nullopt, {std32}, std32},
           {std::nullopt, {}, ""},
           {"C:\\Backup", {"C:\\" + kManifest}, "C:\\" + kManifest},
       }) {
    EXPECT_EQ(vbrModulePath(facts(c.core, c.files)), c.want) << c.core.value_or("<none>");
  }
}

TEST(VBRShell, Choice) {
  // The candidates are added from the least to the most preferred, so each new answer must
  // displace the one before: Windows PowerShell, then the standard PowerShell 7 folder, then the
  // path lookup for pwsh.
  auto f = facts(std::nullopt, {});
  EXPECT_EQ(vbrShell(f), kWindowsPowerShell);
  f.fileExists = [](const std::string& p) { return p == "C:\\Program Files\\PowerShell\\7\\pwsh.exe"; };
  EXPECT_EQ(vbrShell(f), "C:\\Program Files\\PowerShell\\7\\pwsh.exe");
  f.lookTrustedPath = [](const std::string& n) -> std::optional<std::string> {
    return n == "pwsh" ? std::optional<std::string>("D:\\tools\\pwsh.exe") : std::nullopt;
  };
  EXPECT_EQ(vbrShell(f), "D:\\tools\\pwsh.exe");
}

// Without a shell in a place the administrators keep, nothing is started: the
// bare name would be looked up through every folder of PATH.
TEST(VBRSessions, NoTrustedShellRunsNothing) {
  auto f = facts(std::nullopt, {});
  f.systemProgram = [](const std::string&) { return std::nullopt; };
  EXPECT_EQ(vbrShell(f), "");
  // The run function is still the one that reports a failure, so this call also proves that no
  // process starts.
  auto answer = vbrSessions(Context::background(), f, defaults::kVeeamStaleAfter);
  EXPECT_TRUE(answer.checks.empty());
  EXPECT_EQ(answer.error,
            "programme « powershell » introuvable dans le dossier système [module NON localisé : clé "
            "CorePath et chemins standards absents]");
}

TEST(VBRPSCommand, ModuleReference) {
  auto byPath = vbrPSCommand("C:\\It's\\Veeam.Backup.PowerShell.psd1");
  // Inside a single-quoted PowerShell string a quote is written twice, so the one in It's must not
  // end the path early.
  EXPECT_NE(byPath.find("Import-Module 'C:\\It''s\\Veeam.Backup.PowerShell.psd1' -DisableNameChecking"),
            std::string::npos);
  auto byName = vbrPSCommand("");
  EXPECT_NE(byName.find("Import-Module Veeam.Backup.PowerShell -DisableNameChecking"), std::string::npos);
  // The command must stay on one line and end with this marker, because psError drops the echoed
  // script by cutting after the marker's last occurrence.
  EXPECT_EQ(byName.find('\n'), std::string::npos);
  EXPECT_TRUE(byName.ends_with(" # ConvertTo-Json -Compress"));
}

struct Ran {
  platform::ChildCommand cmd;
};

TEST(VBRSessions, RunsTheShellWithoutProxies) {
  auto f = facts(std::nullopt, {});
  // Shared ownership lets the test read the command after the call, even if the stored function
  // was copied.
  auto ran = std::make_shared<Ran>();
  f.run = [ran](const ContextPtr&, const platform::ChildCommand& cmd) {
    ran->cmd = cmd;
    platform::ChildOutput out;
    out.started = true;
    out.exitCode = 0;
    out.out = "{\"Job\":\"SQL\",\"Result\":\"Success\",\"State\":\"Stopped\",\"Start\":\"\","
              "\"End\":\"2025-03-08T18:00:00Z\"}";
    return out;
  };
  auto answer = vbrSessions(Context::background(), f, defaults::kVeeamStaleAfter);
  EXPECT_EQ(answer.error, "");
  ASSERT_EQ(answer.checks.size(), 1u);
  EXPECT_EQ(answer.checks[0].Msg, "job « SQL » : succès, il y a 2 h 0 min");
  EXPECT_EQ(ran->cmd.program, kWindowsPowerShell);
  // Must stop the test on a wrong count, since the lines below take five arguments by iterator and
  // index the sixth.
  ASSERT_EQ(ran->cmd.args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(ran->cmd.args.begin(), ran->cmd.args.begin() + 5),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-Command"}));
  EXPECT_EQ(ran->cmd.args[5], vbrPSCommand(""));
  // Compared as a sequence, so the order of the variables matters as well as their values.
  EXPECT_EQ(ran->cmd.env, (std::vector<std::pair<std::string, std::string>>{
                              {"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", ""}, {"NO_PROXY", "*"}}));
  EXPECT_EQ(ran->cmd.grace, 10s);
}

TEST(VBRSessions, FailureTexts) {
  const std::string std64 = "C:\\Program Files\\Veeam\\Backup and Replication\\" + kManifest;
  const std::string hint =
      " [droits insuffisants : exécuter orvex en administrateur — en service LocalSystem, le "
      "problème disparaît]";
  const std::string noModule = " [module NON localisé : clé CorePath et chemins standards absents]";
  struct Case {
    platform::ChildOutput run;
    std::set<std::string> files;
    std::string error;
  };
  // Builds the result of a process that did start; a null code means it ended without an exit
  // status, as on the deadline case below.
  auto ran = [](std::optional<int> code, std::string out, std::string err, Error e) {
    platform::ChildOutput o;
    o.started = true;
    o.exitCode = code;
    o.out = std::move(out);
    o.err = std::move(err);
    o.error = std::move(e);
    return o;
  };
  platform::ChildOutput notStarted;
  notStarted.error = Error::New("programme « powershell » introuvable dans le chemin de recherche");
  // With an exit code, cleaned error output wins over the generic status text, which is used when
  // that output is empty. Without an exit code the partial output is ignored and the error itself
  // is shown. The module note follows, then the rights hint, which is added when the text speaks
  // of denied access in English or French, whatever the case, including the accented É.
  std::vector<Case> cases = {
      {notStarted, {}, notStarted.error.text() + noModule},
      {ran(1, "", "x ConvertTo-Json -Compress\n\x1b[31mconnect(SRV): Access is DENIED\x1b[0m",
           Error::New("statut de sortie 1")),
       {std64}, "connect(SRV): Access is DENIED [module localisé : " + std64 + "]" + hint},
      {ran(1, "", "Accès REFUSÉ.", Error::New("statut de sortie 1")), {},
       "Accès REFUSÉ." + noModule + hint},
      {ran(1, "", "", Error::New("statut de sortie 1")), {}, "statut de sortie 1" + noModule},
      {ran(std::nullopt, "", "partial", Error::New("context deadline exceeded")), {},
       "context deadline exceeded" + noModule},
      {ran(0, "{\"Job\":1}", "", Error()), {std64}, ""},  // unreadable output, below
      {ran(0, " \r\n", "", Error()), {}, ""},
  };
  for (const auto& c : cases) {
    auto f = facts(std::nullopt, c.files);
    f.run = [c](const ContextPtr&, const platform::ChildCommand&) { return c.run; };
    auto answer = vbrSessions(Context::background(), f, defaults::kVeeamStaleAfter);
    EXPECT_TRUE(answer.checks.empty());
    // The end of this message comes from the JSON reader, so only the prefix naming the member is
    // compared and the row leaves its error empty.
    if (c.run.out == "{\"Job\":1}") {
      EXPECT_TRUE(answer.error.starts_with("sortie illisible : Job : json: ")) << answer.error;
    } else {
      EXPECT_EQ(answer.error, c.error);
    }
  }
}

}  // namespace
}  // namespace korvid::probes
