// The alert state kept with the reports: what storage.cpp's report
// transaction calls so that a change and its deliveries commit together.
#pragma once


#include <string>
#include <vector>

#include "alerts.h"
#include "base/error.h"
#include "report_summary.h"
#include "sql.h"

namespace korvid::cp {

// The tables of alert state and of deliveries.
Error createAlertTables(SqlConnection& db);

// Within the caller's transaction: compares the report's worst status with
// the one last announced for the machine and, on a change or a return from
// silence, records the new state and one delivery per target.
Error noteReportedStatus(SqlConnection& db, const std::string& machine, const ReportSummary& summary,
                         const std::vector<WebhookTarget>& targets);

}  // namespace korvid::cp
