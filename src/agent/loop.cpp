/*
 * Runs the agent from start-up to stop. run opens the state, looks for an identity, prepares the
 * monitoring module and the HTTP client, then alternates between Loop::turn and a wait on the
 * ticker. A turn runs the checks first, and goes on to enrol, report and take in the answer when a
 * report is due. Loop holds what must outlast a turn; its state is shared with the module and
 * flushed when run returns. An empty optional from a turn keeps the loop going, while an engaged
 * one ends it with the error it holds, possibly none.
 */
#include "agent/loop.h"

#include <chrono>
#include <iostream>

#include "agent/inventory_tracker.h"
#include "agent/last_report.h"
#include "agent/older_state.h"
#include "agent/repeated_failure.h"
#include "agent/schedule.h"
#include "agent/ticker.h"
#include "link/config_overlay.h"
#include "link/enrolment.h"
#include "link/identity.h"
#include "link/push.h"
#include "monitor/module.h"
#include "platform/files/files.h"
#include "platform/files/path.h"
#include "platform/http/http.h"
#include "platform/http/shown_url.h"
#include "platform/process/heap.h"
#include "platform/process/process.h"
#include "platform/system/machine.h"
#include "probes/registry.h"

namespace korvid::agent {

bool isStateUnreadable(const Error& err) { return is(err, state::ErrStateUnreadable()); }

// Only the folder of identityPath counts: /a/identity gives /a/korvid.json, whatever the identity
// file is called.
std::string statePath(const std::string& identityPath) {
  return platform::joinPath({platform::dirName(identityPath), "korvid.json"});
}

std::optional<link::AgentConfig> loadPushedConfig(const state::StatePtr& st) {
  link::AgentConfig c;
  if (!state::Get(st, "config", c)) return std::nullopt;
  // The version is computed again from the content, so a section altered without its version
  // counts as none kept.
  if (c.Version.empty() || link::ComputeVersion(c) != c.Version) return std::nullopt;
  return c;
}

namespace {

// Everything one run of the loop works with. Built with designated
// initialisers, so a field added later cannot shift the others.
struct Loop {
  const ContextPtr& ctx;
  const Logger& log;
  const options& opts;
  state::StatePtr st;
  std::optional<link::Identity> identity = std::nullopt;
  std::shared_ptr<monitor::Module> module = nullptr;
  std::string host = {};
  platform::HttpClientPtr client = nullptr;
  std::optional<link::KeptEnrolment> enrolment = std::nullopt;  // made at the first attempt
  RepeatedFailure lastEnrollErr = {};
  // Shared by keepLastReport and the flush in turn: both concern the same state file, so a failure
  // with the same text from either is logged once.
  RepeatedFailure lastFlushErr = {};
  bool sendOK = true;
  std::optional<LastReportKeeper> lastReport = std::nullopt;

  Error enrollOnce();
  // Records what the report came to, for `korvid status`.
  void keepLastReport(Instant at, const Error& failure);
  // One turn; with -once, the run's outcome.
  std::optional<Error> turn(reportSchedule& schedule, inventoryTracker& tracker);
};

Error Loop::enrollOnce() {
  // The folder is prepared before the exchange, so one that cannot be used stops the attempt
  // before anything is enrolled.
  if (Error e = link::PrepareIdentityDir(opts.identity))
    return wrapf("identité non enregistrable (" + opts.identity + ") : ", e);
  if (!enrolment) enrolment.emplace(st);
  Result<link::Identity> enrolled = enrolment->attempt(ctx, *client, link::EnrollURL(opts.url), opts.key, host);
  if (!enrolled) return enrolled.error();
  // Set before saving: if the save fails, this run still reports under the new identity and the
  // next turn does not enrol the machine a second time.
  identity = *enrolled;
  if (Error e = link::SaveIdentityState(st, *enrolled))
    return wrapf("enrôlée mais identité non enregistrée (" + opts.identity + ") : ", e);
  return {};
}

void Loop::keepLastReport(Instant at, const Error& failure) {
  if (!lastReport) lastReport.emplace(st, opts.url);
  if (Error e = lastReport->record(at, failure, module->Summary())) {
    if (lastFlushErr.fresh(e)) log.error("état de l'agent non écrit", {{"err", e}});
  }
}

std::optional<Error> Loop::turn(reportSchedule& schedule, inventoryTracker& tracker) {
  std::vector<monitor::Check> checks = module->Cycle(ctx);
  const Instant now = Instant::now();
  if (!opts.once && !schedule.due(now, checks)) return std::nullopt;
  // A report is the largest burst of allocations; what it freed goes back to
  // the system rather than wait in the heap until the next one.
  struct ReleaseAfterReport {
    // releaseAfterReport is declared before report and answer, so it is destroyed after them, once
    // their memory has been freed.
    ~ReleaseAfterReport() { platform::releaseFreeHeap(); }
  } releaseAfterReport;

  // A failed enrolment does not end the turn: the push below is tried with whatever identity there
  // is, and while there is none the next report due tries again to enrol.
  if (!identity) {
    // An identity enrolled but not stored is used all the same, and logged
    // only as the failure it is.
    if (Error e = enrollOnce()) {
      // An exchange cut short by the agent's own stop is no failure.
      if (!ctx->done() && lastEnrollErr.fresh(e)) log.error("enrôlement impossible", {{"err", e}});
    } else {
      log.info("machine enrôlée", {{"machine", identity->MachineID}, {"identity", opts.identity}});
    }
  }

  link::Report report;
  report.Host = host;
  report.Elevated = platform::isElevated();
  report.TS = now;
  // The checks travel in the report and are read from there until the turn ends.
  report.Checks = std::move(checks);
  const std::vector<monitor::Check>& sentChecks = report.Checks;
  report.ConfigVersion = module->ConfigVersion();
  std::optional<inventory::Inventory> inv = tracker.pending(ctx, now);
  if (inv) {
    // An inventory that cannot be encoded is dropped from inv, so the report goes without it and
    // tracker.sent is not told that it went.
    Result<std::string> encoded = encodeJson(*inv);
    if (encoded) report.Inventory = *encoded;
    else inv.reset();
  }
  Result<link::ReportAnswer> answer =
      link::PushReport(ctx, *client, opts.url, opts.key, identity, report);

  if (!answer) {
    // A push cut short by the agent's own stop is neither recorded nor logged as a failure.
    if (ctx->done()) return opts.once ? std::optional<Error>(answer.error()) : std::nullopt;
    keepLastReport(now, answer.error());
    if (sendOK) {
      log.error("envoi du rapport en échec", {{"err", answer.error()}});
      sendOK = false;
    }
    // The next attempt is due one base interval from now, or from 10 s on if a check's status
    // differs from the last report that went through.
    schedule.failed(now);
    if (opts.once) return answer.error();
    return std::nullopt;
  }

  if (!sendOK) {
    log.info("envoi du rapport rétabli");
    sendOK = true;
  }
  // A delay above zero replaces the base interval: with an interval of 60 s and a delay of 300 s,
  // the next report is due in 300 s unless a status changes.
  schedule.sent(now, sentChecks, link::Delay(*answer));
  if (inv) tracker.sent(*inv, now);
  // Comes before the flush, so that a record merely put in the state can go out with it.
  keepLastReport(now, {});
  // A full disk fails every report's flush alike: said once, until it changes.
  if (Error e = state::Flush(st, false, now)) {
    if (lastFlushErr.fresh(e)) log.error("état de l'agent non écrit", {{"err", e}});
  } else {
    lastFlushErr.cleared();
  }
  module->Refresh(answer->Refresh);
  if (answer->Config && answer->Config->Version != module->ConfigVersion()) {
    const link::AgentConfig& pushed = *answer->Config;
    // In force before it is stored: if the write fails, this run uses it all the same.
    module->ApplyConfig(link::overlayOf(pushed));
    if (Error e = state::PutNow(st, "config", pushed))
      log.error("configuration des sondes non conservée", {{"err", e}});
    log.info("configuration des sondes appliquée",
             {{"version", pushed.Version},
              {"seuils", pushed.Thresholds ? pushed.Thresholds->size() : 0},
              {"débrayés", pushed.Disabled.size()},
              {"cadences", pushed.Intervals ? pushed.Intervals->size() : 0}});
  }

  if (opts.once) {
    std::cout << "rapport envoyé : " << sentChecks.size() << " check(s), statut "
              << monitor::statusName(module->Summary()) << "\n"
              << std::flush;
    // An engaged optional holding no error: the single run ended well. std::nullopt would ask for
    // another turn.
    return Error();
  }
  return std::nullopt;
}

}  // namespace

Error run(const ContextPtr& ctx, const Logger& log, const options& opts) {
  Result<state::StatePtr> opened = state::OpenState(statePath(opts.identity), &log);
  if (!opened) {
    log.error("arrêt : état de l'agent illisible, fichier laissé intact — à examiner, ou machine à "
              "oublier puis réenrôler",
              {{"err", opened.error()}});
    return opened.error();
  }
  Loop loop{.ctx = ctx, .log = log, .opts = opts, .st = *opened};
  // Whatever happens from here on, what is in memory reaches the disk.
  struct FinalFlush {
    // finalFlush is declared after loop, so it is destroyed first and flushes while the module
    // still exists. It covers each return below, errors included.
    state::StatePtr st;
    ~FinalFlush() { (void)state::Flush(st, true, Instant::now()); }
  } finalFlush{loop.st};

  // An error and an empty optional differ here: the first stops the agent rather than let it enrol
  // over an identity it could not read, the second leads to the older identity file.
  Result<std::optional<link::Identity>> kept = link::IdentityFromState(loop.st);
  if (!kept) {
    log.error("arrêt : identité de la machine illisible dans l'état de l'agent — fichier laissé intact",
              {{"err", kept.error()}});
    return kept.error();
  }
  loop.identity = *kept;
  if (!loop.identity) {
    Result<link::Identity> older = link::LoadIdentity(opts.identity);
    if (older) {
      loop.identity = *older;
      if (Error e = link::SaveIdentityState(loop.st, *older))
        log.error("identité non reprise dans l'état de l'agent", {{"err", e}});
      else
        log.info("identité reprise dans l'état de l'agent", {{"machine", older->MachineID}});
    } else if (is(older.error(), state::ErrStateUnreadable())) {
      log.error("arrêt : identité de la machine illisible — fichier laissé intact",
                {{"path", opts.identity}, {"err", older.error()}});
      return older.error();
    } else if (!is(older.error(), platform::ErrNotExist())) {
      // Other read failures are logged and the agent goes on without an identity, so its first
      // turn tries to enrol. A missing file is normal on a new machine and is passed over in
      // silence.
      log.error("identité de la machine illisible", {{"path", opts.identity}, {"err", older.error()}});
    }
  }

  // Done before Init, which gives the module this same state, so that what the older files held is
  // already in its sections.
  takeOverOlderStateFiles(loop.st);
  loop.module = monitor::Module::New(monitor::completeConfig(opts.cfg), probes::registeredProbes);
  if (Error e = loop.module->Init(ctx, log, loop.st)) return wrapf("initialisation : ", e);
  // Applied before the first cycle, so a restarted agent checks against the pushed settings
  // without waiting for an answer.
  if (auto pushed = loadPushedConfig(loop.st)) {
    loop.module->ApplyConfig(link::overlayOf(*pushed));
    log.info("configuration des sondes reprise", {{"version", pushed->Version}});
  }

  loop.host = platform::hostName();
  platform::HttpClientOptions httpOpts;
  httpOpts.extraCAFile = platform::getEnv(kExtraCAVariable).value_or("");
  // Whoever can set the agent's environment can make it trust any server: an
  // operator must be able to see that this is in force.
  if (!httpOpts.extraCAFile.empty())
    log.warn("autorité de certification supplémentaire acceptée pour le plan de contrôle",
             {{"variable", kExtraCAVariable}, {"path", httpOpts.extraCAFile}});
  Result<platform::HttpClientPtr> client = platform::NewHttpClient(httpOpts);
  if (!client) return client.error();
  loop.client = *client;
  log.info("korvid démarré", {{"version", KORVID_VERSION},
                              {"host", loop.host},
                              {"url", platform::redactedURL(opts.url)},
                              {"interval", opts.interval},
                              {"elevated", platform::isElevated()},
                              {"auto-remediate", opts.autoRemediate}});
  if (opts.autoRemediate)
    log.warn("-auto-remediate ignoré : la remédiation n'existe que sous Linux");

  reportSchedule schedule = newReportSchedule(opts.interval);
  inventoryTracker tracker = newInventoryTracker(log);
  Ticker ticker(loop.module->Tick());
  for (;;) {
    // The turn comes before the wait, so the first report does not wait for a tick. A value comes
    // back with -once alone; otherwise the loop ends, without error, when wait returns false.
    if (std::optional<Error> done = loop.turn(schedule, tracker)) return *done;
    if (!ticker.wait(ctx)) return {};
  }
}

}  // namespace korvid::agent
