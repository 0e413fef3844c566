// The two exchanges with the control plane: enrolment (once per machine, which
// makes its key pair and obtains its identifier) and the signed report, whose
// answer sets the next cadence, asks for probes to run again and may push a
// configuration. Both are one JSON POST answered with JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"
#include "link/agentconfig.h"
#include "link/identity.h"
#include "monitor/check.h"
#include "platform/http/http.h"

namespace korvid::link {

// "Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)"
extern const std::string_view kUserAgent;
// The answer format this agent reads, sent as X-Korvid-Answer.
inline constexpr std::string_view kAnswerFormat = "2";

// The most of an answer's body that each exchange looks at.
inline constexpr size_t kReportAnswerLimit = 16384;
inline constexpr size_t kEnrollAnswerLimit = 4096;
inline constexpr size_t kErrorBodyLimit = 200;
// Refresh identifiers beyond this many are not passed on.
inline constexpr size_t kMaxRefresh = 64;

struct Report {
  std::string Agent = "korvid";
  std::string Version = KORVID_VERSION;
  std::string Host;  // left out when empty
  std::string OS = "windows";
  bool Elevated = false;
  Instant TS;
  std::vector<monitor::Check> Checks;  // written null when empty
  std::string ConfigVersion;           // left out when empty
  // The site inventory, already encoded as one JSON value by its owner; left
  // out when absent. Read back (by a receiver) it is the member's compact text.
  std::optional<std::string> Inventory;
};

struct ReportAnswer {
  int64_t NextReport = 0;  // seconds; 0 or less leaves the cadence to the agent
  std::vector<std::string> Refresh;
  std::optional<AgentConfig> Config;
};

struct EnrollRequest {
  std::string Host;  // written even when empty
  Bytes PublicKey;   // 32 bytes
};

struct EnrollResponse {
  std::string MachineID;
};

void writeJson(JsonWriter& w, const Report& r);
Error readJson(const Json& j, Report& r);
// Members left out when empty (the agent only reads answers; a control plane
// writes them).
void writeJson(JsonWriter& w, const ReportAnswer& a);
Error readJson(const Json& j, ReportAnswer& a);
void writeJson(JsonWriter& w, const EnrollRequest& r);
Error readJson(const Json& j, EnrollRequest& r);
void writeJson(JsonWriter& w, const EnrollResponse& r);
Error readJson(const Json& j, EnrollResponse& r);

// "hôte déjà enrôlé dans ce parc": the control plane already knows this host.
const Error& ErrAlreadyEnrolled();

// The cadence the answer asks for: zero when it asks none, else its seconds
// kept between 10 s and 300 s.
Duration Delay(const ReportAnswer& a);

// The enrolment endpoint beside the report endpoint: a final "/report" gives
// way to "/enroll", which is appended in any case.
std::string EnrollURL(std::string_view reportURL);

// "HTTP <status>: <first 200 bytes of the body, trimmed>".
Error httpError(const platform::HttpResponse& resp);

// Sends the report, signed with the identity when there is one and carrying the
// fleet key otherwise. A 200 answer that cannot be read gives an empty answer,
// as does 204; any other status is an httpError.
Result<ReportAnswer> PushReport(const ContextPtr& ctx, platform::HttpClient& client,
                                const std::string& url, const std::string& fleetKey,
                                const std::optional<Identity>& identity, const Report& report);

// Enrols the key pair (64 bytes: seed then public key) under the fleet key and
// gives the identity to keep. The caller keeps the key before calling, so that
// a repeated attempt carries the same public key (see KeptEnrolment).
Result<Identity> Enroll(const ContextPtr& ctx, platform::HttpClient& client, const std::string& url,
                        const std::string& fleetKey, const std::string& host, const Bytes& privateKey);

}  // namespace korvid::link
