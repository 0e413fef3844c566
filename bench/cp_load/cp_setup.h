// The korvid-cp deployments the load bench compares: one node on SQLite, one
// node on PostgreSQL, two PostgreSQL nodes behind haproxy. Each starts in a
// folder of its own (and a database of its own in the test cluster) and
// stops with its owner.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "e2e/child_process.h"
#include "e2e/haproxy.h"
#include "e2e/pg_database.h"

namespace korvid::bench {

enum class SetupKind { Sqlite, Postgres, TwoNodes };

// "sqlite", "postgres", "haproxy2"; false when the name is none of them.
bool parseSetupKind(const std::string& name, SetupKind& out);

// A process whose CPU the run reports, under the name of its row.
struct WatchedProcess {
  std::string role;  // "korvid-cp", "korvid-cp 2", "postgres", "haproxy"
  pid_t pid;
  bool tree;  // with its children (PostgreSQL's backends)
};

class CpSetup {
 public:
  // pgDir: a running cluster of scripts/pg-cluster.sh, needed by the
  // PostgreSQL kinds. fleetKey is given as "load=<fleetKey>".
  static Result<std::unique_ptr<CpSetup>> Start(SetupKind kind, const std::string& korvidCp,
                                                const std::string& workDir, const std::string& pgDir,
                                                const std::string& fleetKey);
  ~CpSetup();

  // Where the load goes (a node, or haproxy) and the certificate to trust.
  int port() const { return port_; }
  const std::string& cert() const { return cert_; }
  size_t nodeCount() const { return nodes_.size(); }
  const std::vector<WatchedProcess>& watched() const { return watched_; }

 private:
  CpSetup() = default;
  Error startNode(const std::string& korvidCp, const std::string& dir, std::vector<std::string> flags);

  std::unique_ptr<e2e::PgDatabase> db_;
  std::vector<std::unique_ptr<e2e::ChildProcess>> nodes_;
  std::vector<int> nodePorts_;
  std::unique_ptr<e2e::Haproxy> proxy_;
  std::vector<WatchedProcess> watched_;
  int port_ = 0;
  std::string cert_, workDir_;
};

}  // namespace korvid::bench
