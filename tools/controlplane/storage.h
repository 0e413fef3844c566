// The control plane's memory: enrolled machines and every report received, in
// one SQLite file or in a PostgreSQL database that several korvid-cp nodes
// share. Every statement is prepared with bound parameters. One connection
// writes and another reads, each serialised by its lock, so that a lookup
// never waits for a commit's disk flush. Whatever a node must agree on with
// the others (enrolment, replays, sessions, alerts) is decided in the database.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alerts.h"
#include "base/error.h"
#include "check_history.h"
#include "krv1.h"
#include "report_summary.h"
#include "sql.h"

namespace korvid::cp {

// A second enrolment of a host name within one fleet.
const Error& ErrHostEnrolled();
// A signed report whose signature was already recorded: a replay.
const Error& ErrSignatureUsed();
// A page's change about a pending re-enrolment that is gone or holds another key.
const Error& ErrPendingChanged();
// A machine to retire that is unknown or retired already.
const Error& ErrNoLiveMachine();

// Pending re-enrolments kept at most; a new host name past that is not listed
// (its agent is refused all the same) until the operator decides on others.
inline constexpr int64_t kMaxPendingEnrolments = 200;
// Sessions of the fleet pages kept at most; a sign-in past that ends the
// one that would end soonest.
inline constexpr int64_t kMaxSessions = 1000;
// Entries the audit log keeps; older ones go as new ones come.
inline constexpr int64_t kMaxAuditEntries = 100'000;

struct MachineRow {
  std::string id;
  std::string fleet;
  std::string host;  // as sent; compared by its host key (host_name.h)
  PublicKey publicKey{};
  std::string enrolledAt;  // RFC 3339, UTC
  std::string retiredAt = {};  // RFC 3339, UTC; empty while the machine is live
};

// Where an enrolment came from, for the list of pending re-enrolments.
struct EnrolmentSource {
  std::string address;
  int64_t nowMs = 0;
};

// A known host name enrolling with a new key, waiting for the operator: one
// row per fleet and host key, holding the latest attempt.
struct PendingEnrolment {
  int64_t id = 0;
  std::string fleet;
  std::string host;  // as sent
  std::string address;
  PublicKey publicKey{};
  std::string oldMachine;  // the live machine of that name
  PublicKey oldKey{};
  int64_t firstMs = 0;
  int64_t lastMs = 0;
  int64_t attempts = 0;
};

// One change made from the pages: who (the admin token's name), what, when.
struct AuditEntry {
  int64_t id = 0;  // given by the database
  int64_t atMs = 0;
  std::string who;
  std::string action;
  std::string subject;
};

// Where a report body holds its site inventory: the member's value, bytes
// [at, at + length), and the inventory's own version. Stored once per machine
// and version, and put back in its place when the report is read.
struct InventoryPart {
  std::string version;
  size_t at = 0;
  size_t length = 0;
};

// What is kept: reports younger than maxAgeMs (0: no age bound), and at most
// maxPerMachine per machine (0: no count bound). The latest report of a machine is always kept,
// so that the fleet page still shows a machine that went silent.
struct RetentionPolicy {
  int64_t maxAgeMs = 30LL * 24 * 3600 * 1000;
  int64_t maxPerMachine = 0;
};

struct ReportRow {
  int64_t id = 0;  // given by the database
  std::string receivedAt;
  std::string machine;  // empty for a report sent with a fleet key
  std::string fleet;
  std::string auth;  // "krv1" or "bearer"
  int status = 0;    // the status the server answered
  std::string body;  // the exact bytes received
  std::optional<InventoryPart> inventory = std::nullopt;  // when writing: where body holds one
};

// A verified signature, to be recorded with the report it signed and kept
// until expiresMs. Those whose time is past nowMs are forgotten on the way.
struct SignatureUse {
  std::string machine;
  std::string sig;
  int64_t expiresMs = 0;
  int64_t nowMs = 0;
};

struct FleetRow {
  MachineRow machine;  // without its public key
  std::optional<ReportSummary> last;
  std::string lastReceivedAt;  // RFC 3339, UTC; empty without a report
};

// One event on its way to one webhook (storage_alerts.cpp).
struct Delivery {
  enum State { Pending = 0, Delivered = 1, Abandoned = 2 };
  int64_t id = 0;
  AlertEvent event;
  WebhookTarget target;
  int attempts = 0;
  int64_t nextMs = 0;
  std::string lastError;
  State state = Pending;
  int64_t doneMs = 0;
};

class Storage {
 public:
  // Opens or creates the SQLite database file and its tables.
  static Result<std::unique_ptr<Storage>> Open(const std::string& path);
  // Connects to a PostgreSQL database (a libpq connection string) and makes
  // its tables; nodes starting together make them once.
  static Result<std::unique_ptr<Storage>> OpenPostgres(const std::string& conninfo);
  // Whether the database answers now (for a load balancer's health check).
  Error ping();
  // A random secret the nodes sharing the database agree on, made on first use.
  Result<std::string> sharedSecret(const std::string& name);

  // Stores a new machine; ErrHostEnrolled when its fleet already has a host
  // name of the same host key (an empty name conflicts with nothing).
  Error addMachine(const MachineRow& m);
  // As addMachine, except that the same host name with the same public key
  // (an enrolment repeated because its answer was lost) gives the identifier
  // stored the first time instead of an error. Gives the machine's identifier.
  // A known host name with another key is noted as a pending re-enrolment
  // (from: where it came from) and refused with ErrHostEnrolled.
  Result<std::string> enrolMachine(const MachineRow& m, const EnrolmentSource& from = {});
  Result<std::optional<MachineRow>> machine(const std::string& id);
  Result<std::vector<MachineRow>> machines();

  // Stores a report, with its summary when given (both or neither), and
  // returns its row id. With a signature, the signature is recorded in the
  // same transaction; one already recorded stores nothing and gives
  // ErrSignatureUsed. Reports arriving together share one commit.
  Result<int64_t> addReport(const ReportRow& r, const ReportSummary* summary = nullptr,
                            const SignatureUse* signature = nullptr);
  // The reports of one machine, oldest first; an empty id lists those sent with a
  // fleet key.
  Result<std::vector<ReportRow>> reports(const std::string& machine);

  // Drops the reports the policy does not keep, with their summaries and the
  // inventories no report holds any more (storage_upkeep.cpp). Returns how many
  // reports went.
  Result<int64_t> prune(const RetentionPolicy& policy, int64_t nowMs);
  // Inventories stored (each once per machine and version).
  Result<int64_t> inventoryCount();

  // Every machine with the summary of its latest report (storage_fleet.cpp).
  Result<std::vector<FleetRow>> fleet();
  // The latest report of a machine, if it sent one.
  Result<std::optional<ReportRow>> latestReport(const std::string& machine);
  // At most count of a machine's reports, the latest first.
  Result<std::vector<ReportRow>> latestReports(const std::string& machine, size_t count);
  // The history of a machine's checks (check_history.h).
  Result<std::vector<CheckChange>> checkChanges(const std::string& machine, int64_t sinceMs, size_t limit);
  Result<std::vector<CheckState>> checkStates(const std::string& machine);
  // The summary kept with a report, if one was.
  Result<std::optional<ReportSummary>> summary(int64_t reportId);
  // (received ms, worst status) of a machine's reports from sinceMs on, oldest first.
  Result<std::vector<std::pair<int64_t, int>>> worstSince(const std::string& machine, int64_t sinceMs);

  // What the operator decides from the pages, each change written with its
  // audit entry in one transaction (storage_admin.cpp).
  Result<std::vector<PendingEnrolment>> pendingEnrolments();
  Result<std::optional<PendingEnrolment>> pendingEnrolment(int64_t id);
  // Retires the pending row's old machine and enrols its new key as machine
  // newMachine (enrolled at enrolledAt); ErrPendingChanged unless the row
  // still holds key and the same old machine.
  Error approveEnrolment(const PendingEnrolment& seen, const std::string& newMachine, const std::string& enrolledAt,
                         const AuditEntry& audit);
  // Forgets the pending row; ErrPendingChanged unless it still holds seen's key.
  Error refuseEnrolment(const PendingEnrolment& seen, const AuditEntry& audit);
  // Frees a live machine's host name; its row and reports stay.
  Error retireMachine(const std::string& id, const std::string& retiredAt, const AuditEntry& audit);
  // Retired machines, the latest retired first.
  Result<std::vector<MachineRow>> retiredMachines();
  // Sessions of the fleet pages, by the digest of their id.
  Error openSession(const std::string& digest, const std::string& who, int64_t expiresMs, const AuditEntry& audit);
  // The name of the session's holder while it has not expired at nowMs.
  Result<std::optional<std::string>> sessionHolder(const std::string& digest, int64_t nowMs);
  Error endSession(const std::string& digest, const AuditEntry& audit);
  // Up to limit entries older than beforeId (0: from the newest), newest first.
  Result<std::vector<AuditEntry>> auditLog(int64_t beforeId, int64_t limit);
  // Alerts (storage_alerts.cpp). The webhooks each new event goes to; set
  // before reports arrive.
  void setWebhooks(std::vector<WebhookTarget> targets);
  // Marks the machines whose latest report is older than the silence rule
  // allows (thresholdMs: a fixed one, 0: three intervals), each once, with its
  // event; gives how many went silent.
  Result<int64_t> markSilent(int64_t nowMs, int64_t thresholdMs);
  // A test event for every webhook; gives how many deliveries were made.
  Result<int64_t> enqueueTestEvent(int64_t nowMs);
  // Takes up to limit deliveries due at nowMs and holds them for leaseMs, so
  // that no other sender takes them meanwhile.
  Result<std::vector<Delivery>> claimDeliveries(int64_t nowMs, int64_t leaseMs, size_t limit);
  // Records the outcome of a try: d's attempts, state, nextMs, lastError, doneMs.
  Error recordDelivery(const Delivery& d);
  // The newest deliveries first.
  Result<std::vector<Delivery>> recentDeliveries(size_t limit);
  // Deliveries per state.
  Result<std::array<int64_t, 3>> deliveryCounts();
  // Drops finished deliveries older than keepMs and the oldest beyond maxRows.
  Result<int64_t> pruneDeliveries(int64_t nowMs, int64_t keepMs, int64_t maxRows);

 private:
  struct PendingReport;
  Storage(std::unique_ptr<SqlConnection> db, std::unique_ptr<SqlConnection> reader)
      : db_(std::move(db)), readDb_(std::move(reader)) {}
  static Result<std::unique_ptr<Storage>> Prepared(std::unique_ptr<SqlConnection> db,
                                                   std::unique_ptr<SqlConnection> reader);
  void commitReports(const std::vector<PendingReport*>& batch);
  // Under mu_: the pending re-enrolment of m's host name (storage_admin.cpp).
  Error notePending(const MachineRow& m, const std::string& hostKey, const std::string& oldMachine,
                    const EnrolmentSource& from);
  // Under mu_: the change, then its audit entry, in one transaction.
  Error changeWithAudit(const std::function<Error()>& change, const AuditEntry& audit);

  std::mutex mu_;  // the writing connection and what it last did
  std::unique_ptr<SqlConnection> db_;
  int64_t signaturesForgottenMs_ = 0;
  std::mutex readMu_;  // the reading connection
  std::unique_ptr<SqlConnection> readDb_;
  std::mutex queueMu_;                  // below
  std::vector<PendingReport*> queued_;  // reports waiting for a commit
  std::vector<WebhookTarget> webhooks_;  // under mu_

};

}  // namespace korvid::cp
