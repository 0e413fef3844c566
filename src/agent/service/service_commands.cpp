// install, remove, update and reset against the service control manager.
#include <ostream>

#include "agent/loop.h"
#include "agent/report_url.h"
#include "agent/service/service_commands.h"
#include "agent/service/service_runner.h"
#include "agent/service/service_paths.h"
#include "base/context.h"
#include "base/text.h"
#include "monitor/defaults.h"
#include "platform/http/url.h"
#include "platform/process/command_line.h"
#include "platform/process/process.h"
#include "state/state.h"

namespace korvid::agent {

namespace {

using platform::Service;
using platform::ServiceManager;
const std::string kName(kServiceName);

// Without a Windows service manager the commands that manage one refuse at
// once, before anything is touched.
Error windowsOnly(const std::string& command) {
  return Error::New(command +
                    " manages the Windows service only; on this system run korvid under "
                    "systemd (korvid -systemd prints a unit)");
}

Result<std::unique_ptr<ServiceManager>> connect(const ServiceCommandEnv& env) {
  auto m = env.connect();
  if (!m) return wrapf("SCM (administrator required): ", m.error());
  return m;
}

// Stopping a service that is not running is no failure for the caller.
Error stopAllowingStopped(Service& s) {
  Error e = s.stop();
  if (e && is(e, platform::ErrServiceNotActive())) return {};
  return e;
}

}  // namespace

std::string serviceDescription() {
  auto u = platform::parseHttpURL(defaults::kReportURL);
  return "Agent de supervision Kestrelon : sondes locales, rapport vers " + (u ? u->host : "") +
         ". Détection seule, aucune commande distante.";
}

// The state is read before the clock, so even a zero limit gets one look, and a service already in
// the wanted state returns without a sleep. The clock is tested between polls, so the wait can run
// past limit by about one poll spacing.
Error waitForState(Service& s, uint32_t want, Duration limit,
                   const std::function<void(Duration)>& sleep) {
  const SteadyTime deadline = deadlineAfter(limit);  // saturates on a huge limit
  uint32_t last = 0;
  for (;;) {
    Result<uint32_t> st = s.state();
    if (!st) return st.error();
    last = *st;
    if (last == want) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    sleep(kServicePollSpacing);
  }
  return Error::New("still in state " + std::to_string(last) + " after " + formatDuration(limit));
}

Error install(const options& o, const ServiceCommandEnv& env) {
  if (!env.managerAvailable()) return windowsOnly("install");
  // A service installed with a URL the agent cannot use would fail for ever.
  if (Error e = checkReportURL(o.url)) return e;
  Result<std::string> exe = env.executablePath();
  if (!exe) return exe.error();
  auto m = connect(env);
  if (!m) return m.error();

  // Comes before the key file is written: a refused second install must not replace the key of the
  // service already there.
  if (auto existing = (*m)->open(kName))
    return Error::New("service " + kName + " already exists (run korvid remove first)");

  // The key stays off the service's command line, in the protected folder.
  if (Error e = env.writeKeyFile(fleetKeyPath(env.defaultIdentity), o.key + "\n")) return e;

  // No -identity is passed, which is why the key above went beside env.defaultIdentity rather than
  // o.identity. The URL is added only when it differs from the default.
  std::vector<std::string> args{"-interval", formatDuration(o.interval)};
  if (o.url != defaults::kReportURL) {
    args.push_back("-url");
    args.push_back(o.url);
  }
  // The program and its arguments become the one string that the service manager stores; update
  // later parses the program's path back out of it.
  platform::ServiceSpec spec{kName, std::string(kServiceDisplayName), serviceDescription(),
                             platform::windowsCommandLine(*exe, args)};
  auto svc = (*m)->create(spec);
  if (!svc) return svc.error();

  // An event source left by an earlier installation is fine as it is.
  (void)(*m)->registerEventSource(kName);

  // A failed start leaves the service registered, so another install is refused until remove has
  // been run.
  if (Error e = (*svc)->start()) return wrapf("service created but not started: ", e);
  *env.out << "service korvid installé et démarré (LocalSystem)\n";
  return {};
}

Error remove(const options&, const ServiceCommandEnv& env) {
  if (!env.managerAvailable()) return windowsOnly("remove");
  auto m = connect(env);
  if (!m) return m.error();
  auto svc = (*m)->open(kName);
  if (!svc) return Error::New("service " + kName + " not found");
  (void)(*svc)->stop();  // a service already stopped is fine; no wait
  // If the service cannot be removed, its event source stays registered too. The key file, the
  // identity and the state are not touched by this command.
  if (Error e = (*svc)->remove()) return e;
  (void)(*m)->removeEventSource(kName);
  *env.out << "service korvid supprimé\n";
  return {};
}

Error update(const options&, const ServiceCommandEnv& env) {
  if (!env.managerAvailable()) return windowsOnly("update");
  Result<std::string> exe = env.executablePath();
  if (!exe) return exe.error();
  auto m = connect(env);
  if (!m) return m.error();
  auto svc = (*m)->open(kName);
  if (!svc) return Error::New("service " + kName + " not found (run korvid install first)");
  Service& s = **svc;

  // The file to replace is read from the service's own configuration, since the new program may be
  // run from any folder.
  Result<std::string> commandLine = s.commandLine();
  if (!commandLine) return wrapf("reading the installed service config: ", commandLine.error());
  std::string installed = binaryPathFromServiceConfig(*commandLine);
  if (installed.empty())
    return Error::New("could not parse the installed binary path from " + quote(*commandLine));
  // Settled before the service is stopped, so that paths which cannot be compared leave the agent
  // running.
  Result<bool> same = sameExePath(*exe, installed);
  if (!same) return same.error();

  *env.out << "stopping " << kName << "...\n";
  if (Error e = stopAllowingStopped(s)) return wrapf("stopping the service: ", e);
  // Windows does not let the file of a running program be overwritten, so nothing is copied until
  // the manager reports the service stopped.
  if (Error e = waitForState(s, platform::kServiceStopped, kServiceStopWait, env.sleep))
    return wrapf("service did not stop in time, binary left untouched: ", e);

  // Run from the installed path, update has nothing to copy and amounts to a restart.
  if (*same) {
    *env.out << "already the installed binary (same path) — nothing to replace\n";
  } else {
    *env.out << "replacing " << installed << "\n";
    // The service is already stopped here, so a failed copy must start it again before returning,
    // or the machine would be left without its agent.
    if (Error e = env.copyFile(*exe, installed)) {
      (void)s.start();
      return wrapf("copy failed, restarted the previous binary instead: ", e);
    }
  }

  *env.out << "starting " << kName << "...\n";
  if (Error e = s.start()) return wrapf("binary updated but the service failed to start: ", e);
  *env.out << "update complete\n";
  return {};
}

Error resetState(const std::string& identityPath, std::ostream& out) {
  const std::string path = statePath(identityPath);
  // A state that cannot be opened is reported and left alone rather than reset, because the
  // identity to keep could not be carried over from it.
  Result<state::StatePtr> st = state::OpenState(path);
  if (!st) return wrapf("", st.error(), " — rien n'a été modifié");
  // Sections such as "config" and "last_report" go. The agent then runs on its own configuration
  // until an answer brings a pushed one.
  if (Error e = (*st)->ResetExcept({"identity"})) return e;
  out << "état de l'agent remis à zéro (" << path << "), identité conservée\n";
  return {};
}

// A running agent holds the state in memory and flushes it when it ends, which would put the old
// sections back over a reset file. The service is therefore stopped first, and started again
// afterwards if it was this command that stopped it.
Error resetWithService(const options& o, const ServiceCommandEnv& env) {
  if (!env.managerAvailable()) return resetState(o.identity, *env.out);
  auto m = connect(env);
  if (!m) return m.error();
  auto svc = (*m)->open(kName);
  if (!svc) return resetState(o.identity, *env.out);
  Service& s = **svc;

  // A service that is stopped, or whose state cannot be told, is left as it is.
  Result<uint32_t> st = s.state();
  const bool stopHere = st && *st != platform::kServiceStopped;
  if (stopHere) {
    *env.out << "stopping " << kName << "...\n";
    if (Error e = stopAllowingStopped(s)) return wrapf("stopping the service, nothing changed: ", e);
    // The stop request alone is not enough: the agent's last flush happens on its way out, so the
    // reset waits until the service is reported stopped.
    if (Error e = waitForState(s, platform::kServiceStopped, kServiceStopWait, env.sleep))
      return wrapf("service did not stop in time, nothing changed: ", e);
  }

  Error reset = resetState(o.identity, *env.out);

  if (stopHere) {
    *env.out << "starting " << kName << "...\n";
    // Started again even when the reset failed, so that the agent is not left stopped. If both
    // fail, the reset's error is the one returned.
    Error started = s.start();
    if (started && !reset) return wrapf("state reset but the service failed to start: ", started);
  }
  return reset;
}

}  // namespace korvid::agent
