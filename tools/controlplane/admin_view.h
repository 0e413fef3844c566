// What the fleet pages show of the operator's decisions: re-enrolments that
// wait for one, retired machines, the retire button, and the audit log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage.h"

namespace korvid::cp {

// Audit entries a page of the audit log shows.
inline constexpr int64_t kAuditPageSize = 100;

// "SHA256:" and the unpadded base64 of the key's SHA-256.
std::string keyFingerprint(const PublicKey& key);
// The time of a Unix millisecond count as the pages show stored times.
std::string pageTime(int64_t unixMs);

// The re-enrolments waiting for the operator, each with Approve and Refuse
// forms carrying formToken; nothing when none waits.
std::string pendingView(const std::vector<PendingEnrolment>& pending, std::string_view formToken);
// The fleet's rows without those of retired machines.
std::vector<FleetRow> liveRows(std::vector<FleetRow> rows, const std::vector<MachineRow>& retired);
// The retired machines, each linking to its page; nothing when none is.
std::string retiredView(const std::vector<MachineRow>& retired);
// On a machine's page: the retire form while it is live, when it was retired otherwise.
std::string retireView(const MachineRow& machine, std::string_view formToken);
// One page of the audit log, newest first; a link to older entries when the page is full.
std::string auditView(const std::vector<AuditEntry>& entries);

}  // namespace korvid::cp
