// The command line of korvid-cp: Go-style single-dash flags ("-listen ADDR:PORT",
// "-listen=ADDR:PORT"; "--listen" is accepted too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alerts.h"
#include "base/duration.h"
#include "base/error.h"

namespace korvid::cp {

// The largest request body: a report whose inventory lists 10,000 sites (4.1 MB
// as the agent writes one, measured with hosting-server sites) with room to spare. A smaller limit refuses
// such a machine's every report, as the agent sends its inventory again after
// a refusal.
inline constexpr size_t kMaxReportBody = 8 << 20;
struct Flags {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8443;
  std::string dataDir = "korvid-cp-data";
  std::string database;  // a PostgreSQL connection string; empty: SQLite in dataDir
  std::string certFile;     // with keyFile: serve this certificate instead of a generated one
  std::string keyFile;
  bool insecureHttp = false;  // plain HTTP, loopback only
  std::vector<std::string> fleetKeys;  // "NAME=KEY", as given
  std::vector<std::string> balancers;  // addresses whose connections begin with a PROXY header
  std::string keysFile;
  std::string answersDir;  // empty: every report is answered 204
  int failStatus = 0;      // 0: answer normally
  size_t failBodyBytes = 0;
  size_t maxBody = kMaxReportBody;
  int64_t retentionDays = 30;     // reports older than this are pruned; 0: no age bound
  int64_t retentionReports = 0;   // at most this many reports a machine; 0: no count bound
  Duration maxSkew = std::chrono::minutes(5);
  Duration requestDeadline = std::chrono::seconds(10);
  Duration keepAlive = std::chrono::minutes(1);  // idle time between requests; 0: one request a connection
  std::string adminToken;  // empty: inspection endpoints are off
  std::vector<std::string> adminTokenFiles;  // "NAME=PATH" or "PATH", as given; preferred to adminToken
  bool fleetOpen = false;      // fleet pages without the token; loopback only
  std::vector<WebhookTarget> webhooks;  // at most kMaxWebhooks
  std::string publicUrl;                // empty: made from -listen
  Duration silentAfter{};               // zero: three report intervals
  RetryPolicy webhookRetry;
  bool help = false;
};

// Reads the arguments after the program name. A usage error names the flag.
Result<Flags> parseFlags(const std::vector<std::string>& args);

// The text printed by -h: every flag with its default and meaning.
std::string usage();

}  // namespace korvid::cp
