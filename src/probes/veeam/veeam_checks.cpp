/*
 * Maps a job event or a server session to a check with a status, a French message and an
 * identifier built from the job name. Both paths share the same identifiers, prefix and staleness
 * text, so a job keeps its identity whichever source reported it. Staleness turns only an OK
 * result into a warning; failures and warnings keep their status however old they are.
 */
#include "probes/veeam/veeam_checks.h"

#include <map>

#include "monitor/uptime_text.h"

namespace korvid::probes {
namespace {

using monitor::Status;

constexpr const char* kID = "backup:veeam";
constexpr const char* kType = "backup";
constexpr const char* kStaleText = " — aucun job depuis, vérifier la planification";

// "Daily" gives "backup:veeam:Daily"; a result without a job name takes the bare "backup:veeam".
std::string jobID(const std::string& job) { return job.empty() ? kID : std::string(kID) + ":" + job; }

std::string jobPrefix(const std::string& name) { return "job « " + name + " » : "; }

// An unknown time lies infinitely far back: its age saturates.
Duration ageSince(Instant now, Instant t) {
  return t.isZero() ? Duration::max() : now - t;
}

}  // namespace

std::vector<veeamEvent> latestPerJob(const std::vector<veeamEvent>& events) {
  std::vector<veeamEvent> kept;
  std::map<std::string, size_t> index;
  for (const auto& ev : events) {
    // The map holds positions in kept, not events, so replacing an entry keeps its place: A at
    // 10:00, B at 09:00, A at 11:00 gives A at 11:00, then B.
    auto [it, fresh] = index.try_emplace(ev.Job, kept.size());
    if (fresh) {
      kept.push_back(ev);
    } else if (ev.Time > kept[it->second].Time) {
      kept[it->second] = ev;
    }
  }
  return kept;
}

monitor::Check jobCheck(const veeamEvent& ev, Instant now, Duration staleAfter) {
  // Failure is the starting point, so a level other than 3 or 4, a missing one (0) included, is
  // critical.
  Status status = Status::Crit;
  std::string label = "ÉCHEC";
  if (ev.Level == 3) {
    status = Status::Warn;
    label = "avertissement";
  } else if (ev.Level == 4) {
    status = Status::OK;
    label = "succès";
  }
  std::string shown = ev.Job.empty() ? "Veeam" : ev.Job;
  Duration age = ageSince(now, ev.Time);
  std::string msg = jobPrefix(shown) + label + ", il y a " + monitor::formatUptime(age);
  // The event's message tells what went wrong; a success that is merely old
  // has nothing of the kind to show, so the detail is decided before staleness.
  const bool showMessage = status != Status::OK && !ev.Message.empty();
  // An event whose time could not be read has the largest possible age, so a success without a
  // time becomes a warning here.
  if (status == Status::OK && age > staleAfter) {
    status = Status::Warn;
    msg += kStaleText;
  }
  auto c = monitor::mkCheck(jobID(ev.Job), kType, status, msg);
  c = monitor::with(c, "timestamp_label", ev.Time.local().dateMinute());
  if (showMessage) c = monitor::with(c, "message", ev.Message);
  return c;
}

monitor::Check vbrCheck(const vbrSession& s, Instant now, Duration staleAfter) {
  Status status;
  std::string msg;
  std::optional<std::string> stamp;
  // Tested before the running case, because a job that never ran carries the state "None" and must
  // not be taken for one in progress.
  if (s.Result == "NeverRan") {
    status = Status::Warn;
    msg = jobPrefix(s.Job) + "jamais exécuté";
  } else if (s.State == "Working" || s.Result == "None") {
    status = Status::OK;
    msg = jobPrefix(s.Job) + "en cours";
    if (!s.Start.isZero()) msg += " depuis " + monitor::formatUptime(ageSince(now, s.Start));
  } else {
    // A result text outside the three known ones is shown as it came, with status Unknown.
    std::string label = s.Result;
    status = Status::Unknown;
    if (s.Result == "Failed") {
      status = Status::Crit;
      label = "ÉCHEC";
    } else if (s.Result == "Success") {
      status = Status::OK;
      label = "succès";
    } else if (s.Result == "Warning") {
      status = Status::Warn;
      label = "avertissement";
    }
    // Without an end time there is no age to compare, so even a success keeps its status and only
    // the label says that the time is missing.
    if (s.End.isZero()) {
      msg = jobPrefix(s.Job) + label;
      stamp = "horodatage indisponible";
    } else {
      Duration age = ageSince(now, s.End);
      msg = jobPrefix(s.Job) + label + ", il y a " + monitor::formatUptime(age);
      stamp = s.End.local().dateMinute();
      if (status == Status::OK && age > staleAfter) {
        status = Status::Warn;
        msg += kStaleText;
      }
    }
  }
  auto c = monitor::mkCheck(jobID(s.Job), kType, status, msg);
  c = monitor::with(c, "source", "module PowerShell Veeam");
  if (stamp) c = monitor::with(c, "timestamp_label", *stamp);
  return c;
}

}  // namespace korvid::probes
