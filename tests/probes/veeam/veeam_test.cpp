/*
 * Drives the Veeam probe through VeeamReading, a set of callbacks that stand in for registry, file
 * lookups, clock and child processes, so no real program runs. Each test fills a Script with
 * canned outputs, builds the probe around it, calls Check, and compares the returned checks. The
 * Script is shared between test and probe: answers must be in place before Check, and the recorded
 * wevtutil arguments are read after it. Together the tests cover events from the log channels,
 * sessions from the shell when the channels give none, and the single summary check when neither
 * yields a job.
 */
#include "probes/veeam/veeam.h"

#include <gtest/gtest.h>

#include <map>

#include "support/scratch_dir.h"

namespace korvid::probes {
namespace {

using monitor::Status;

// The event log tool is taken from the system folder, never from PATH.
const std::string kWevtutil = "C:\\Windows\\System32\\wevtutil.exe";

// Scripted answers per channel (wevtutil) and for the shell (any other program).
struct Script {
  // Keyed by channel name; a channel without an entry is answered by a successful run that prints
  // nothing.
  std::map<std::string, platform::ChildOutput> channels;
  platform::ChildOutput shell;
  // One argument list per wevtutil call, in call order; calls that go to the shell are not
  // recorded here.
  std::vector<std::vector<std::string>> wevtutilArgs;
};

// A child that started and exited with 0; the error field keeps its default, so the probe goes on
// to read the output.
platform::ChildOutput printed(std::string out) {
  platform::ChildOutput o;
  o.started = true;
  o.exitCode = 0;
  o.out = std::move(out);
  return o;
}

// A child that did start but exited with a non-zero code. Both the error and the stderr text are
// set because the probe's message joins them: code 15007 shows up as "statut de sortie 15007 : "
// followed by the text.
platform::ChildOutput failed(int code, std::string err) {
  platform::ChildOutput o;
  o.started = true;
  o.exitCode = code;
  o.err = std::move(err);
  o.error = platform::exitStatusError(code);
  return o;
}

// Builds a probe whose surroundings are fixed except for elevation and the scripted answers. The
// lambda in run holds its own reference to the script, so the script lives as long as the probe
// does.
monitor::ProbePtr probe(std::shared_ptr<Script> script, bool elevated = true) {
  VeeamReading reading;
  reading.elevated = [elevated] { return elevated; };
  // Registry, file and path lookups all fail, so the PowerShell module is never located; that is
  // where the "[module NON localisé ...]" suffix expected further down comes from.
  reading.regString = [](const std::string&, const std::string&) -> Result<std::string> {
    return Error::New("absent");
  };
  reading.fileExists = [](const std::string&) { return false; };
  reading.lookTrustedPath = [](const std::string&) { return std::nullopt; };
  // Resolves a bare name into the system folder: "wevtutil" becomes exactly kWevtutil, which run
  // compares against to tell the event tool from the shell.
  reading.systemProgram = [](const std::string& rel) -> std::optional<std::string> {
    return "C:\\Windows\\System32\\" + rel + ".exe";
  };
  reading.now = [] { return *Instant::parseRFC3339("2025-03-08T08:00:00Z"); };
  reading.run = [script](const ContextPtr&, const platform::ChildCommand& cmd) {
    if (cmd.program != kWevtutil) return script->shell;
    script->wevtutilArgs.push_back(cmd.args);
    // The channel is the second argument, after "qe"; at() throws if the probe ever passes a
    // shorter list.
    auto it = script->channels.find(cmd.args.at(1));
    return it == script->channels.end() ? printed("") : it->second;
  };
  return newVeeamProbe(monitor::ProbeDeps{}, reading);
}

// Without elevation the probe answers with one Unknown check that tells the user what is missing,
// before it queries any channel.
TEST(VeeamProbe, NotElevatedAsksNothing) {
  auto script = std::make_shared<Script>();
  auto checks = probe(script, false)->Check(Context::background());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_EQ(checks[0].Msg,
            "résultats de jobs non lus : nécessite l'exécution en administrateur (en service "
            "LocalSystem, la sonde sera active)");
  EXPECT_TRUE(script->wevtutilArgs.empty());
}

// One channel answers, one fails and one holds only foreign events. The failure of a single
// channel must not hide the jobs found in another, nor add a check of its own.
TEST(VeeamProbe, EventsOfAllChannelsGroupedByJob) {
  auto script = std::make_shared<Script>();
  script->channels["Veeam Backup"] = printed(korvid::testing::readBytes(KORVID_FIXTURES "/veeam/events.xml"));
  script->channels["Veeam Agent"] = failed(15007, "Impossible de lire les événements.\r\n");
  // Only non-Veeam providers here: ignored even with ID 190.
  script->channels["Application"] = printed(
      "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
      "<Provider Name='MsiInstaller'/><Level>2</Level></System><RenderingInfo><Message>'Autre'"
      "</Message></RenderingInfo></Event>");
  auto checks = probe(script)->Check(Context::background());

  // Fatal on purpose: the indexed accesses below need all three calls to have been recorded.
  ASSERT_EQ(script->wevtutilArgs.size(), 3u);
  // /rd:true reads newest first, so /c:20 keeps the twenty latest matching events; RenderedXml
  // adds the message text that the plain XML form lacks.
  EXPECT_EQ(script->wevtutilArgs[0],
            (std::vector<std::string>{"qe", "Veeam Backup", "/q:*[System[(EventID=190)]]", "/c:20",
                                      "/rd:true", "/f:RenderedXml"}));
  EXPECT_EQ(script->wevtutilArgs[2][1], "Application");

  // Indexing by ID frees the assertions from the order of the checks. The size is tested before
  // the lookups because operator[] inserts a default check for an unknown ID and would change the
  // count.
  std::map<std::string, monitor::Check> byID;
  for (const auto& c : checks) byID[c.ID] = c;
  ASSERT_EQ(byID.size(), 4u);
  EXPECT_EQ(byID["backup:veeam:Backup Job SQL"].status, Status::OK);
  EXPECT_EQ(byID["backup:veeam:Fichiers & partages"].status, Status::Crit);
  EXPECT_EQ(byID["backup:veeam:Poste 12"].status, Status::Warn);  // level 3, unread time
  EXPECT_EQ(byID["backup:veeam"].status, Status::Crit);
  // The message is cut to 300 bytes and an ellipsis is added. size() counts bytes, and the
  // ellipsis takes three of them in UTF-8, hence 303 rather than 301.
  EXPECT_EQ(byID["backup:veeam"].Detail->at("message").size(), 300 + std::string("…").size());
  // count() leaves the map as it is, unlike operator[], so it can prove an ID absent.
  EXPECT_EQ(byID.count("backup:veeam:Autre"), 0u);
  EXPECT_EQ(byID.count("backup:veeam:Produit"), 0u);
}

// With no job found, exactly one check comes back, and its status depends on why. If every source
// answered but had nothing, it is Warn; if a channel or the shell could not be read, it is
// Unknown, since jobs may exist unseen.
TEST(VeeamProbe, SummaryWhenNoEvent) {
  const std::string veeamAgentFailed =
      "wevtutil « Veeam Agent » : statut de sortie 15007 : Impossible de lire les événements.";
  struct Case {
    // An empty msg selects a prefix comparison instead of an exact one, and an empty psError means
    // the check must carry no Detail at all.
    std::string name;
    platform::ChildOutput agentChannel, shell;
    Status status;
    std::string msg, psError;
  };
  std::vector<Case> cases = {
      {"no job anywhere", printed(""), printed(""), Status::Warn,
       "Veeam installé mais aucun résultat de job (événement 190 absent, module PowerShell sans "
       "sessions sur 7 j) — jobs jamais exécutés ?",
       ""},
      {"a channel failed", failed(15007, "Impossible de lire les événements.\r\n"), printed(""),
       Status::Unknown, "journaux Veeam illisibles ou absents : " + veeamAgentFailed, ""},
      {"a channel printed no XML", printed("<Event"), printed(""), Status::Unknown, "", ""},
      {"the shell failed", failed(15007, "x"), failed(1, "cmdlet Veeam absente."), Status::Unknown,
       "résultats de jobs introuvables — événement 190 absent, et module PowerShell Veeam en échec",
       "cmdlet Veeam absente. [module NON localisé : clé CorePath et chemins standards absents]"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    // Only this channel varies; the others fall back to an empty successful answer, so the outcome
    // is due to this channel and the shell alone.
    script->channels["Veeam Agent"] = c.agentChannel;
    script->shell = c.shell;
    auto checks = probe(script)->Check(Context::background());
    ASSERT_EQ(checks.size(), 1u) << c.name;
    EXPECT_EQ(checks[0].ID, "backup:veeam");
    EXPECT_EQ(checks[0].status, c.status) << c.name;
    // For cut-off XML only the start of the message is fixed, as the parser's own wording follows
    // it.
    if (c.msg.empty()) {
      EXPECT_TRUE(checks[0].Msg.starts_with(
          "journaux Veeam illisibles ou absents : wevtutil « Veeam Agent » : XML illisible"))
          << checks[0].Msg;
    } else {
      EXPECT_EQ(checks[0].Msg, c.msg) << c.name;
    }
    if (c.psError.empty()) {
      EXPECT_FALSE(checks[0].Detail) << c.name;
    } else {
      // The shell's stderr goes into Detail rather than into the message, with the note on the
      // missing module appended.
      EXPECT_EQ(checks[0].Detail->at("powershell_error"), c.psError);
    }
  }
}

// When the system folder offers no program, the probe must start nothing rather than look for a
// substitute elsewhere.
TEST(VeeamProbe, NoEventToolInTheSystemFolderRunsNothing) {
  auto script = std::make_shared<Script>();
  auto probeWithout = [script] {
    VeeamReading reading;
    reading.elevated = [] { return true; };
    reading.regString = [](const std::string&, const std::string&) -> Result<std::string> {
      return Error::New("absent");
    };
    reading.fileExists = [](const std::string&) { return false; };
    reading.lookTrustedPath = [](const std::string&) { return std::nullopt; };
    // Every name is refused, powershell included, which is why the expected detail names that
    // program as not found.
    reading.systemProgram = [](const std::string&) { return std::nullopt; };
    reading.now = [] { return *Instant::parseRFC3339("2025-03-08T08:00:00Z"); };
    reading.run = [script](const ContextPtr&, const platform::ChildCommand& cmd) {
      // Records any program at all, unlike the run callback in probe(), so an empty list proves
      // that no child was started, the shell included.
      script->wevtutilArgs.push_back({cmd.program});
      return printed("");
    };
    return newVeeamProbe(monitor::ProbeDeps{}, reading);
  };
  auto checks = probeWithout()->Check(Context::background());
  EXPECT_TRUE(script->wevtutilArgs.empty());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].status, Status::Unknown);
  EXPECT_EQ(checks[0].Msg,
            "résultats de jobs introuvables — événement 190 absent, et module PowerShell Veeam en échec");
  EXPECT_EQ(checks[0].Detail->at("powershell_error"),
            "programme « powershell » introuvable dans le dossier système [module NON localisé : clé "
            "CorePath et chemins standards absents]");
}

// No channel has an event, so the sessions printed by the shell as JSON become the checks, one per
// job in the order printed and without a summary. "Failed" maps to Crit and "NeverRan" to Warn.
TEST(VeeamProbe, SessionsFromTheShell) {
  auto script = std::make_shared<Script>();
  script->shell = printed(
      "[{\"Job\":\"SQL\",\"Result\":\"Failed\",\"State\":\"Stopped\",\"Start\":\"\",\"End\":\"\"},"
      "{\"Job\":\"Files\",\"Result\":\"NeverRan\",\"State\":\"None\",\"Start\":\"\",\"End\":\"\"}]");
  auto checks = probe(script)->Check(Context::background());
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].ID, "backup:veeam:SQL");
  EXPECT_EQ(checks[0].status, Status::Crit);
  EXPECT_EQ(checks[1].ID, "backup:veeam:Files");
  EXPECT_EQ(checks[1].status, Status::Warn);
}

}  // namespace
}  // namespace korvid::probes
