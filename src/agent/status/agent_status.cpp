/*
 * Prints a status report in French and folds it into an exit code. showStatus runs showService,
 * then showState, which takes the identity, last report and configuration from one opened state
 * file. Both print as they go and return whether their part is healthy; a failed read becomes a
 * line of the report instead of ending the program.
 */
#include "agent/status/agent_status.h"

#include "agent/last_report.h"
#include "agent/loop.h"
#include "agent/service/service_runner.h"
#include "base/text.h"
#include "link/identity.h"
#include "platform/service/services.h"
#include "state/state.h"

namespace korvid::agent {

namespace {

// A state without a case of its own is shown by its number, so it still appears in the report.
std::string stateWords(uint32_t state) {
  switch (state) {
    case platform::kServiceStopped: return "arrêté";
    case platform::kServiceStartPending: return "en cours de démarrage";
    case platform::kServiceStopPending: return "en cours d'arrêt";
    case platform::kServiceRunning: return "en marche";
    default: return "état " + std::to_string(state);
  }
}

// "2026-12-18 08:10 (il y a 42s)" in the machine's zone.
std::string when(const Instant& at, const Instant& now) {
  // The age is cut to whole seconds, so 42.9 s shows as 42s. A time later than now, as after the
  // clock was set back, is printed without an age.
  std::string text = at.local().dateMinute();
  Duration age = now - at;
  if (age >= Duration::zero())
    text += " (il y a " + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(age)) + ")";
  return text;
}

// The service line; true when the service runs.
bool showService(std::ostream& out, const StatusSources& src) {
  out << "service " << kServiceName << " : ";
  // Two layers to tell apart: an error means the query failed, an empty optional means the service
  // is not installed. Hence **st below for the state itself.
  Result<std::optional<uint32_t>> st = src.serviceState();
  if (!st) {
    out << "état inconnu (" << st.error().text() << ")\n";
    return false;
  }
  if (!*st) {
    out << "non installé\n";
    return false;
  }
  out << stateWords(**st) << "\n";
  // A service that is still starting or stopping is printed as such but does not count as running.
  return **st == platform::kServiceRunning;
}

// The state file's lines; true when the last report went through.
bool showState(const options& o, std::ostream& out, const StatusSources& src) {
  // Opening only reads the file: nothing here ever writes it, so a running
  // agent is not disturbed.
  Result<state::StatePtr> opened = state::OpenState(statePath(o.identity));
  // Without the state file none of the lines below can be filled in, so the report ends here and
  // counts as not sent.
  if (!opened) {
    out << "état de l'agent : " << opened.error().text() << "\n";
    return false;
  }
  const state::StatePtr& st = *opened;
  out << "état de l'agent : " << statePath(o.identity) << "\n";

  // An unreadable or absent identity only changes the printed line; it has no effect on the return
  // value.
  Result<std::optional<link::Identity>> id = link::IdentityFromState(st);
  if (!id)
    out << "machine : " << id.error().text() << "\n";
  else if (*id)
    out << "machine : " << (*id)->MachineID << "\n";
  else
    out << "machine : pas encore enrôlée\n";

  LastReport last;
  // The fields of last mean something only when haveLast is true, so each use below depends on it.
  const bool haveLast = state::Get(st, std::string(kLastReportSection), last);
  out << "plan de contrôle : " << (haveLast ? last.URL : "inconnu (aucun rapport enregistré)") << "\n";
  // Read once, so both ages printed below are measured from the same moment.
  const Instant now = src.now();
  if (!haveLast) {
    out << "dernier rapport : aucun\n";
  } else if (last.Sent) {
    out << "dernier rapport : " << when(last.At, now) << ", envoyé, statut " << last.Status << "\n";
  } else {
    out << "dernier rapport : " << when(last.At, now) << ", en échec : " << last.Failure << "\n";
    // After a failure, this tells how long the agent has been without a successful report;
    // LastSent is empty when none is recorded.
    out << "dernier rapport envoyé : " << (last.LastSent ? when(*last.LastSent, now) : "aucun") << "\n";
  }

  if (auto pushed = loadPushedConfig(st))
    out << "configuration : version " << pushed->Version << "\n";
  else
    out << "configuration : aucune configuration poussée en vigueur\n";
  return haveLast && last.Sent;
}

}  // namespace

StatusSources systemStatusSources() {
  StatusSources s;
  s.managerAvailable = platform::hasServiceManager;
  s.serviceState = []() -> Result<std::optional<uint32_t>> {
    auto m = platform::openServiceManager();
    if (!m) return m.error();
    auto all = (*m)->enumServices();
    if (!all) return all.error();
    // Windows service names ignore case, so the comparison does too. Reaching the end of the list
    // without a match gives the empty optional that showService prints as not installed.
    for (const platform::ServiceEntry& e : *all)
      if (equalFoldAscii(e.name, kServiceName)) return std::optional<uint32_t>(e.state);
    return std::optional<uint32_t>();
  };
  s.now = Instant::now;
  return s;
}

int showStatus(const options& o, std::ostream& out, const StatusSources& src) {
  // Without a service manager the || stops early: no service line is printed and this half counts
  // as healthy, leaving the exit code to the last report.
  const bool running = !src.managerAvailable() || showService(out, src);
  // Called in a statement of its own, because inside the && below a stopped service would suppress
  // the state lines.
  const bool sent = showState(o, out, src);
  return running && sent ? 0 : 1;
}

int showStatus(const options& o, std::ostream& out) { return showStatus(o, out, systemStatusSources()); }

}  // namespace korvid::agent
