/*
 * Starts the processes of one deployment in dependency order: the database, the first node, then
 * for two nodes the second one and haproxy in front. Each node reports its port and certificate on
 * its output, and these feed the later steps and the values the load client asks for. Each process
 * worth measuring is added to one list as it comes up, the first node always at its head. If a
 * step fails, the half-built object is destroyed, which stops what had started.
 */
#include "cp_load/cp_setup.h"

#include <charconv>
#include <chrono>
#include <filesystem>

namespace korvid::bench {

namespace {

using namespace std::chrono_literals;

// The postmaster's pid, first line of postmaster.pid in the cluster's data folder; 0 when unknown.
pid_t postmaster(const std::string& pgDir) {
  const std::string text = e2e::readFile((std::filesystem::path(pgDir) / "data/postmaster.pid").string());
  pid_t pid = 0;
  // Parsing stops at the first character that is not a digit, so the rest of the file is ignored,
  // and pid stays 0 when no number leads it.
  std::from_chars(text.data(), text.data() + text.size(), pid);
  return pid;
}

}  // namespace

// On an unknown name, out keeps the value it had.
bool parseSetupKind(const std::string& name, SetupKind& out) {
  if (name == "sqlite") return out = SetupKind::Sqlite, true;
  if (name == "postgres") return out = SetupKind::Postgres, true;
  if (name == "haproxy2") return out = SetupKind::TwoNodes, true;
  return false;
}

Result<std::unique_ptr<CpSetup>> CpSetup::Start(SetupKind kind, const std::string& korvidCp,
                                                const std::string& workDir, const std::string& pgDir,
                                                const std::string& fleetKey) {
  // The constructor is private, out of make_unique's reach.
  auto s = std::unique_ptr<CpSetup>(new CpSetup());
  s->workDir_ = workDir;
  std::vector<std::string> flags = {"-fleet-key", "load=" + fleetKey};
  if (kind != SetupKind::Sqlite) {
    if (pgDir.empty()) return Error::New("a PostgreSQL setup needs -pg CLUSTER_DIR");
    auto db = e2e::PgDatabase::Create(pgDir, workDir);
    if (!db) return db.error();
    s->db_ = std::move(*db);
    flags.insert(flags.end(), {"-db", s->db_->conninfo()});
  }
  // Behind haproxy each agent counts for its own address.
  if (kind == SetupKind::TwoNodes) flags.insert(flags.end(), {"-balancer", e2e::kHaproxySource});
  if (Error e = s->startNode(korvidCp, "node1", flags)) return e;
  s->port_ = s->nodePorts_[0];
  if (kind == SetupKind::TwoNodes) {
    // The nodes behind one haproxy serve one certificate.
    const std::string key = (std::filesystem::path(workDir) / "node1/key.pem").string();
    // Added only now because the certificate is known once node1 has started. The -db flag is
    // still in the list, so both nodes share one database.
    flags.insert(flags.end(), {"-cert", s->cert_, "-keyfile", key});
    if (Error e = s->startNode(korvidCp, "node2", flags)) return e;
    auto proxy = e2e::Haproxy::Start(workDir, s->nodePorts_, s->cert_);
    if (!proxy) return proxy.error();
    s->proxy_ = std::move(*proxy);
    s->port_ = s->proxy_->port();
    s->watched_.push_back({"haproxy", s->proxy_->process().pid(), false});
  }
  // Added after the nodes, since the load run reads its memory figures from the first entry.
  if (kind != SetupKind::Sqlite) s->watched_.push_back({"postgres", postmaster(pgDir), true});
  return s;
}

Error CpSetup::startNode(const std::string& korvidCp, const std::string& name, std::vector<std::string> flags) {
  const auto dir = std::filesystem::path(workDir_) / name;
  // Port 0 lets the system choose a free port, which the node then tells in its first line of
  // output.
  std::vector<std::string> argv = {korvidCp, "-listen", "127.0.0.1:0", "-data", dir.string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  const std::string logPath = (std::filesystem::path(workDir_) / (name + ".log")).string();
  auto child = e2e::ChildProcess::Start(argv, logPath);
  if (!child) return child.error();
  auto listening = (*child)->readLine(30s);
  auto cert = (*child)->readLine(5s);
  const std::string certPrefix = "korvid-cp certificate ";
  if (!listening || !cert || cert->rfind(certPrefix, 0) != 0)
    return Error::New(name + ": korvid-cp did not start; its log:\n" + e2e::readFile(logPath));
  nodePorts_.push_back(std::stoi(listening->substr(listening->rfind(':') + 1)));
  if (cert_.empty()) cert_ = cert->substr(certPrefix.size());
  // Named before the node joins nodes_, so the second one sees a size of 1 and becomes "korvid-cp
  // 2".
  const std::string role = nodes_.empty() ? "korvid-cp" : "korvid-cp " + std::to_string(nodes_.size() + 1);
  watched_.push_back({role, (*child)->pid(), false});
  nodes_.push_back(std::move(*child));
  return {};
}

CpSetup::~CpSetup() {
  // haproxy, then the nodes, then their database.
  if (proxy_) proxy_->process().stop();
  for (auto& n : nodes_) n->stop();
  nodes_.clear();
  db_.reset();
}

}  // namespace korvid::bench
