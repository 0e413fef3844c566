#include "agent/entry.h"

#include <iostream>

#include "base/flags.h"
#include "agent/report_url.h"
#include "agent/service/service_dispatch.h"
#include "agent/service/systemd_unit.h"
#include "base/instant.h"
#include "monitor/config.h"
#include "monitor/defaults.h"
#include "platform/com/com_hold.h"
#include "platform/process/console_text.h"
#include "platform/process/heap.h"
#include "platform/process/process.h"
#include "platform/process/signal_watch.h"
#include "platform/system/machine.h"

namespace korvid::agent {

namespace {

// The program's fixed identity: the agent only ever ships for one target.
constexpr std::string_view kVersion = KORVID_VERSION;
constexpr std::string_view kOS = "windows";
constexpr std::string_view kArch = "amd64";

constexpr std::string_view kMissingKey =
    "clé de parc manquante (-key KST-…)\n"
    "korvid est l'agent RÉSIDENT : il rapporte en continu au plan de contrôle et se configure "
    "avec la clé du parc (Windows : korvid install -key KST-…).\n"
    "Pour un simple relevé local de diagnostic (affichage, -json), utiliser orvex.";

struct FlagValues {
  std::string key, identity, url, apacheURL, disable, threshold;
  Duration interval{}, timeout{};
  int64_t apacheMaxWorkers = 0;
  bool once = false, systemd = false, version = false, autoRemediate = false;
};

void defineFlags(FlagSet& fs, FlagValues& v, const std::string& defaultIdentity) {
  fs.stringFlag(&v.key, "key", "", "clé de parc (obligatoire) : sert à l'enrôlement de la machine");
  fs.stringFlag(&v.identity, "identity", defaultIdentity,
                "fichier d'identité de la machine (clé privée Ed25519)");
  fs.stringFlag(&v.url, "url", std::string(defaults::kReportURL), "endpoint du plan de contrôle");
  fs.durationFlag(&v.interval, "interval", defaults::kReportInterval, "cadence d'envoi des rapports");
  fs.durationFlag(&v.timeout, "timeout", defaults::kCommandLineBudget, "budget par sonde");
  fs.boolFlag(&v.once, "once", false, "un cycle + envoi, puis sortir (test d'enrôlement)");
  fs.stringFlag(&v.apacheURL, "apache-url", "", "URL de mod_status");
  fs.intFlag(&v.apacheMaxWorkers, "apache-max-workers", 0, "MaxRequestWorkers");
  fs.stringFlag(&v.disable, "disable", "", "sondes ou checks à débrayer (ex: apache,inode:*)");
  fs.stringFlag(&v.threshold, "threshold", "", "seuils par check (ex: disk:/=90/95)");
  fs.boolFlag(&v.systemd, "systemd", false, "affiche l'unité systemd et sort");
  fs.boolFlag(&v.version, "version", false, "affiche la version et sort");
  fs.boolFlag(&v.autoRemediate, "auto-remediate", false,
              "remédiation automatique R2 (cran 1/2 via tendril) — débrayable, désactivée par "
              "défaut");
}

// Threshold problems are reported on err while the options are built, so they
// show even when a later step fails.
options buildOptions(const FlagValues& v, std::ostream& err) {
  options o;
  o.cfg.Tick = defaults::kCommandLineTick;
  o.cfg.Disabled = monitor::SplitList(v.disable);
  o.cfg.Thresholds = monitor::ParseThresholds(v.threshold, err).value_or(monitor::ThresholdMap{});
  o.key = v.key;
  o.url = v.url;
  o.interval = v.interval;
  o.once = v.once;
  o.autoRemediate = v.autoRemediate;
  o.identity = v.identity;
  o.cfg.ProbeTimeout = v.timeout;
  o.cfg.ApacheURL = v.apacheURL;
  o.cfg.ApacheMaxWorker = v.apacheMaxWorkers;
  return o;
}

// The agent loop until it ends by itself or an interrupt cancels it.
int consoleRun(const options& o, std::ostream& err, const EntryHooks& hooks) {
  ContextPtr ctx = Context::withCancel(Context::background());
  Error failure;
  {
    platform::SignalWatch watch([ctx] { ctx->cancel(); });
    failure = hooks.run(ctx, defaultLogger(), o);
  }
  if (!failure) return kExitOK;
  err << failure.text() << "\n";
  return hooks.isStateUnreadable(failure) ? kExitStateUnreadable : kExitLoopFailed;
}

}  // namespace

bool isFlag(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

bool runAsServiceIfNeeded(const options& opts) {
  if (!platform::startedByServiceManager()) return false;
  // The service's fate is reported to the service manager and the event log,
  // not through the exit code.
  (void)runServiceDispatcher(opts);
  return true;
}

bool refuseAsServiceIfNeeded(const Error& why) {
  if (!platform::startedByServiceManager()) return false;
  (void)runRefusedServiceDispatcher(why);
  return true;
}

int runEntry(std::vector<std::string> args, std::ostream& out, std::ostream& err,
             const EntryHooks& hooks) {
  std::string subcommand;
  if (!args.empty() && !isFlag(args.front())) {
    subcommand = args.front();
    args.erase(args.begin());
  }

  FlagValues v;
  FlagSet fs("korvid");
  defineFlags(fs, v, hooks.defaultIdentityPath());
  switch (fs.parse(args, err)) {
    case FlagSet::Outcome::Help: return kExitOK;
    case FlagSet::Outcome::Failed: return kExitUsage;
    case FlagSet::Outcome::Parsed: break;
  }

  if (v.version) {
    out << "korvid " << kVersion << " (" << kOS << "/" << kArch << ")\n";
    return kExitOK;
  }
  if (v.systemd) {
    // The unit goes to a file as it is; the key, which must stay out of it,
    // goes with the steps that put it in place.
    out << systemdUnit(v.autoRemediate);
    if (!v.key.empty()) err << systemdKeySteps(v.key);
    return kExitOK;
  }

  options o = buildOptions(v, err);
  // Judged before anything is created or started, as the exchanges would read it.
  Error refused = checkReportURL(o.url);

  // A subcommand checks what it needs itself (install wants the key).
  if (!subcommand.empty()) {
    if (refused) {
      err << refused.text() << "\n";
      return kExitUsage;
    }
    if (subcommand == "status") return hooks.status(o, out);
    if (Error e = hooks.handleService(subcommand, o)) {
      err << e.text() << "\n";
      return kExitUsage;
    }
    return kExitOK;
  }

  if (o.key.empty()) {
    if (auto k = readFleetKey(o.identity)) o.key = *k;
  }
  if (!refused && o.key.empty()) {
    // The service manager hears nothing from a process that ends before the
    // dispatcher: under it, the event log must say why.
    if (hooks.refuseAsServiceIfNeeded(Error::New("clé de parc manquante (-key KST-…) : aucune clé dans " +
                                                 fleetKeyPath(o.identity))))
      return kExitUsage;
    err << kMissingKey << "\n";
    return kExitUsage;
  }
  if (refused) {
    if (hooks.refuseAsServiceIfNeeded(refused)) return kExitUsage;
    err << refused.text() << "\n";
    return kExitUsage;
  }

  if (hooks.runAsServiceIfNeeded(o)) return kExitOK;
  return consoleRun(o, err, hooks);
}

int entry(int argc, char** argv) {
  platform::shareOneHeap();  // before the first thread
  // Accents read right on a console whatever its code page; redirected output
  // stays UTF-8. The log's console lines take the same way.
  platform::StdStreamsAsText text;
  setDefaultLogger(Logger(std::make_shared<ConsoleSink>(
      [](std::string_view s) { platform::writeStd(platform::StdStream::Error, s); })));
  // Every time the agent shows (log lines, check details) is in the machine's zone.
  setLocalOffsetSource(platform::localUtcOffset);
  // One multithreaded COM apartment for the agent's whole life, so that WMI
  // queries and update searches do not build one each (see com_hold.h).
  platform::ComProcessHold com;
  return runEntry(platform::commandLineArgs(argc, argv), std::cout, std::cerr, EntryHooks{});
}

}  // namespace korvid::agent
