/*
 * Reports backup job results from the first source that has some. Check asks the event log
 * channels in turn through queryChannel and turns to vbrSessions only when no event was kept. If
 * that yields no checks either, one summary says why: the shell's error comes first, then the last
 * channel error, and with neither a warning that no result was found.
 */
#include "probes/probe_veeam.h"

#include "base/text.h"
#include "probes/vbr_shell.h"
#include "probes/veeam_text.h"

namespace korvid::probes {
namespace {

using monitor::Status;

monitor::Check summary(Status s, std::string msg) {
  return monitor::mkCheck("backup:veeam", "backup", s, std::move(msg));
}

// Asks one channel for its newest job events (ID 190) as rendered XML.
Result<std::vector<veeamEvent>> queryChannel(const ContextPtr& ctx, const VeeamFacts& facts,
                                             const std::string& channel) {
  platform::ChildCommand cmd;
  cmd.program = "wevtutil";
  // /rd:true puts the newest first, so /c:20 keeps the channel's latest twenty events and not its
  // oldest.
  cmd.args = {"qe", channel, "/q:*[System[(EventID=190)]]", "/c:20", "/rd:true", "/f:RenderedXml"};
  cmd.grace = 5s;
  auto run = facts.run(ctx, cmd);
  std::string where = "wevtutil « " + channel + " » : ";
  if (run.error) {
    std::string text = where + run.error.text();
    // The tool says why on its error stream (a channel that does not exist).
    if (!isBlank(run.err)) text += " : " + compactMessage(run.err);
    return Error::New(text);
  }
  auto events = parseEvents(run.out);
  if (!events) return Error::New(where + events.error().text());
  return events;
}

}  // namespace

bool VeeamProbe::Available() { return platform::keyExists("SOFTWARE\\Veeam"); }

std::vector<monitor::Check> VeeamProbe::Check(const ContextPtr& ctx) {
  // Tested before the channels, so that no command is started without elevation.
  if (!facts.elevated()) {
    return {summary(Status::Unknown,
                    "résultats de jobs non lus : nécessite l'exécution en administrateur (en "
                    "service LocalSystem, la sonde sera active)")};
  }
  std::vector<veeamEvent> kept;
  Error lastErr;
  for (const char* channel : kVeeamChannels) {
    auto events = queryChannel(ctx, facts, channel);
    if (!events) {
      // A failed channel does not end the loop, as another may still hold events.
      lastErr = events.error();
      continue;
    }
    // Searching at position 0 only makes this a prefix test: "Veeam Agent" passes, "My Veeam" does
    // not. It drops events of other providers that use the same ID, as can happen in the shared
    // Application channel.
    for (auto& ev : *events)
      if (ev.Provider.rfind("Veeam", 0) == 0) kept.push_back(std::move(ev));
  }

  if (!kept.empty()) {
    // Read once, so that every job is judged against the same instant.
    Instant now = facts.now();
    std::vector<monitor::Check> checks;
    for (const auto& ev : latestPerJob(kept)) checks.push_back(jobCheck(ev, now, StaleAfter));
    return checks;
  }

  auto answer = vbrSessions(ctx, facts, StaleAfter);
  if (!answer.checks.empty()) return answer.checks;
  if (!answer.error.empty()) {
    return {monitor::with(summary(Status::Unknown,
                                  "résultats de jobs introuvables — événement 190 absent, et "
                                  "module PowerShell Veeam en échec"),
                          "powershell_error", answer.error)};
  }
  if (lastErr) {
    return {summary(Status::Unknown, "journaux Veeam illisibles ou absents : " + lastErr.text())};
  }
  return {summary(Status::Warn,
                  "Veeam installé mais aucun résultat de job (événement 190 absent, module "
                  "PowerShell sans sessions sur 7 j) — jobs jamais exécutés ?")};
}

}  // namespace korvid::probes
