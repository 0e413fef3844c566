/*
 * Covers the two ways a backup result becomes a check: from event log entries, reduced first to
 * one per job, and from sessions reported by the PowerShell module. Both paths share the stale
 * limit, the identifier scheme and the French wording, but differ when a time is missing or a job
 * has no name. Times are built backwards from one fixed instant, so the expected ages are exact.
 */
#include "probes/defaults.h"
#include "probes/veeam/veeam_checks.h"

#include <gtest/gtest.h>


namespace korvid::probes {
namespace {

using monitor::Status;
using namespace std::chrono;

const Instant kNow = *Instant::parseRFC3339("2025-03-08T20:00:00Z");

veeamEvent event(std::string job, int level, Duration age, std::string msg = "") {
  veeamEvent e;
  e.Job = std::move(job);
  e.Level = level;
  e.Time = (kNow - age).local();
  e.Message = std::move(msg);
  e.Provider = "Veeam MP";
  return e;
}

// Gives the same marker when there is no detail map and when the key is missing, so the tables can
// expect absence like a value.
std::string detail(const monitor::Check& c, const std::string& key) {
  if (!c.Detail || !c.Detail->count(key)) return "<absent>";
  return c.Detail->at(key);
}

TEST(LatestPerJob, StrictlyLaterReplaces) {
  auto failure = event("SQL", 2, 12h);    // 08:00
  auto success = event("SQL", 4, 0h);     // 20:00
  auto sameTime = event("SQL", 3, 0h);    // met later, same time: ignored
  auto other = event("", 4, 1h);
  // The result keeps the order in which jobs first appear: the success arrives third but takes the
  // failure's place at index 0. An empty job name forms a group of its own.
  auto kept = latestPerJob({failure, other, success, sameTime});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Job, "SQL");
  EXPECT_EQ(kept[0].Level, 4);
  EXPECT_EQ(kept[1].Job, "");
}

TEST(JobCheck, StatusLabelAndStaleness) {
  struct Case {
    veeamEvent ev;
    Status status;
    std::string id, msg, message;
  };
  std::string longMsg = std::string(300, 'm') + "…";
  // Level 4 is a success, 3 a warning, and 0, 1 and 2 are failures. Age matters only for a
  // success: 26 h is still fine and 27 h turns into a warning, while the 50 h rows keep their
  // status and get no planning note. An unnamed job loses the identifier suffix and is shown as
  // Veeam.
  std::vector<Case> cases = {
      {event("SQL", 4, 2h), Status::OK, "backup:veeam:SQL", "job « SQL » : succès, il y a 2 h 0 min",
       "<absent>"},
      {event("SQL", 4, 26h), Status::OK, "backup:veeam:SQL", "job « SQL » : succès, il y a 1 j 2 h",
       "<absent>"},
      {event("SQL", 4, 27h), Status::Warn, "backup:veeam:SQL",
       "job « SQL » : succès, il y a 1 j 3 h — aucun job depuis, vérifier la planification",
       "<absent>"},
      // Only a result that is not a success shows its event message, also once
      // an old success has been turned into a warning.
      {event("SQL", 4, 27h, "sauvegarde terminée"), Status::Warn, "backup:veeam:SQL",
       "job « SQL » : succès, il y a 1 j 3 h — aucun job depuis, vérifier la planification",
       "<absent>"},
      {event("SQL", 3, 50h, "attention"), Status::Warn, "backup:veeam:SQL",
       "job « SQL » : avertissement, il y a 2 j 2 h", "attention"},
      {event("SQL", 2, 50h, longMsg), Status::Crit, "backup:veeam:SQL",
       "job « SQL » : ÉCHEC, il y a 2 j 2 h", longMsg},
      {event("SQL", 0, 5min), Status::Crit, "backup:veeam:SQL", "job « SQL » : ÉCHEC, il y a 5 min",
       "<absent>"},
      {event("", 1, 1h, "sans nom"), Status::Crit, "backup:veeam",
       "job « Veeam » : ÉCHEC, il y a 1 h 0 min", "sans nom"},
  };
  for (const auto& c : cases) {
    auto check = jobCheck(c.ev, kNow, defaults::kVeeamStaleAfter);
    EXPECT_EQ(check.ID, c.id);
    EXPECT_EQ(check.Type, "backup");
    EXPECT_EQ(check.status, c.status) << c.msg;
    EXPECT_EQ(check.Msg, c.msg);
    EXPECT_EQ(detail(check, "message"), c.message) << c.msg;
    EXPECT_EQ(detail(check, "timestamp_label"), c.ev.Time.local().dateMinute());
  }

  // A time that could not be read is infinitely old.
  auto unread = event("Poste", 4, 0h);
  // The age saturates at the largest 64-bit nanosecond duration, about 9223372036 s, which is
  // 106751 days and 23 h. The success therefore counts as stale.
  unread.Time = Instant();
  auto check = jobCheck(unread, kNow, defaults::kVeeamStaleAfter);
  EXPECT_EQ(check.status, Status::Warn);
  EXPECT_EQ(check.Msg, "job « Poste » : succès, il y a 106751 j 23 h — aucun job depuis, vérifier la "
                       "planification");
  EXPECT_EQ(detail(check, "timestamp_label"), "0001-01-01 00:00");
}

// A null age leaves the matching time at its default, which stands for a time the module did not
// give.
vbrSession session(std::string result, std::string state, std::optional<Duration> startAge,
                   std::optional<Duration> endAge, std::string job = "SQL") {
  vbrSession s;
  s.Job = std::move(job);
  s.Result = std::move(result);
  s.State = std::move(state);
  if (startAge) s.Start = kNow - *startAge;
  if (endAge) s.End = kNow - *endAge;
  return s;
}

TEST(VBRCheck, Table) {
  struct Case {
    vbrSession s;
    Status status;
    std::string id, msg, stamp;
  };
  std::string endLabel = (kNow - 2h).local().dateMinute();
  std::string staleLabel = (kNow - 27h).local().dateMinute();
  // A job that never ran is settled first, then one in progress, and only then does the result
  // count. Working wins over a Success result, and a None result counts as in progress even when
  // stopped with an end 100 h ago. Age runs from the end, not the start: started 3 h ago and ended
  // 2 h ago reads 2 h. Without an end there is no age and no stale warning, unlike an unread event
  // time. An unknown result is shown as it came, with status Unknown, and an empty name stays
  // empty between the quotes.
  std::vector<Case> cases = {
      {session("NeverRan", "None", {}, {}), Status::Warn, "backup:veeam:SQL",
       "job « SQL » : jamais exécuté", "<absent>"},
      {session("None", "Working", 90min, {}), Status::OK, "backup:veeam:SQL",
       "job « SQL » : en cours depuis 1 h 30 min", "<absent>"},
      {session("Success", "Working", {}, {}), Status::OK, "backup:veeam:SQL",
       "job « SQL » : en cours", "<absent>"},
      {session("None", "Stopped", {}, 100h), Status::OK, "backup:veeam:SQL",
       "job « SQL » : en cours", "<absent>"},
      {session("Success", "Stopped", 3h, 2h), Status::OK, "backup:veeam:SQL",
       "job « SQL » : succès, il y a 2 h 0 min", endLabel},
      {session("Success", "Stopped", 28h, 27h), Status::Warn, "backup:veeam:SQL",
       "job « SQL » : succès, il y a 1 j 3 h — aucun job depuis, vérifier la planification",
       staleLabel},
      {session("Warning", "Stopped", {}, 27h), Status::Warn, "backup:veeam:SQL",
       "job « SQL » : avertissement, il y a 1 j 3 h", staleLabel},
      {session("Failed", "Stopped", 3h, {}), Status::Crit, "backup:veeam:SQL",
       "job « SQL » : ÉCHEC", "horodatage indisponible"},
      {session("Success", "Stopped", {}, {}), Status::OK, "backup:veeam:SQL",
       "job « SQL » : succès", "horodatage indisponible"},
      {session("Pending", "Stopped", {}, 2h), Status::Unknown, "backup:veeam:SQL",
       "job « SQL » : Pending, il y a 2 h 0 min", endLabel},
      {session("Failed", "Stopped", {}, 2h, ""), Status::Crit, "backup:veeam",
       "job «  » : ÉCHEC, il y a 2 h 0 min", endLabel},
  };
  for (const auto& c : cases) {
    // The same limit as for events applies, so a success that ended 27 h ago warns here too.
    auto check = vbrCheck(c.s, kNow, defaults::kVeeamStaleAfter);
    EXPECT_EQ(check.ID, c.id) << c.msg;
    EXPECT_EQ(check.Type, "backup");
    EXPECT_EQ(check.status, c.status) << c.msg;
    EXPECT_EQ(check.Msg, c.msg);
    EXPECT_EQ(detail(check, "timestamp_label"), c.stamp) << c.msg;
    EXPECT_EQ(detail(check, "source"), "module PowerShell Veeam");
  }
}

}  // namespace
}  // namespace korvid::probes
