/*
 * Collects the facts that judgeVeeam rates. After the elevation test it queries each event log
 * channel, keeps the backup software's own events, and turns to the server's shell only if none
 * was found. Failures are stored in the facts and not returned as errors, so the judgement can
 * still explain them.
 */
#include "probes/veeam/veeam.h"

#include "base/text.h"
#include "probes/veeam/veeam_text.h"

namespace korvid::probes {
namespace {

// Asks one channel for its newest job events (ID 190) as rendered XML.
Result<std::vector<veeamEvent>> queryChannel(const ContextPtr& ctx, const VeeamCalls& calls,
                                             const std::string& channel) {
  // Starts every error text of this function, so that the one kept in channelErr names its
  // channel.
  std::string where = "wevtutil « " + channel + " » : ";
  auto program = calls.systemProgram("wevtutil");
  if (!program) return Error::New(where + "programme introuvable dans le dossier système");
  platform::ChildCommand cmd;
  cmd.program = *program;
  cmd.args = {"qe", channel, "/q:*[System[(EventID=190)]]",
              "/c:" + std::to_string(defaults::kVeeamEventsPerChannel), "/rd:true", "/f:RenderedXml"};
  cmd.grace = defaults::kVeeamQueryGrace;
  auto run = calls.run(ctx, cmd);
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

bool veeamAvailable() { return platform::keyExists("SOFTWARE\\Veeam"); }

Result<VeeamFacts> VeeamReading::operator()(const ContextPtr& ctx) const {
  VeeamFacts f;
  f.elevated = elevated();
  if (!f.elevated) return f;
  for (const char* channel : kVeeamChannels) {
    auto events = queryChannel(ctx, *this, channel);
    if (!events) {
      f.channelErr = events.error();
      continue;
    }
    // Other programs may use event 190 too, notably in the shared Application channel, so the
    // provider's name must begin with "Veeam".
    for (auto& ev : *events)
      if (ev.Provider.rfind("Veeam", 0) == 0) f.events.push_back(std::move(ev));
  }
  if (!f.events.empty()) {
    // Set only on this path: the events are aged later by judgeVeeam, while vbrSessions reads the
    // clock itself.
    f.now = now();
    return f;
  }
  f.server = vbrSessions(ctx, *this, staleAfter);
  return f;
}

monitor::ProbePtr newVeeamProbe(const monitor::ProbeDeps&, VeeamReading reading) {
  // Copied before reading is moved away. The same limit then serves both sources: the reading
  // applies it to sessions, the lambda to events.
  const Duration staleAfter = reading.staleAfter;
  return makeProbe<VeeamFacts>(kVeeamInfo, std::move(reading), [staleAfter](const VeeamFacts& f) {
    return judgeVeeam(f, staleAfter);
  });
}

}  // namespace korvid::probes
