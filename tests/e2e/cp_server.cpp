/*
 * Launches korvid-cp as a child process and learns where it listens from the lines the child
 * prints. The first line gives the base URL and port; an https address means a second line follows
 * with the certificate's path. Both are matched by exact prefix, so korvid-cp and this parser must
 * change their wording together.
 */
#include "e2e/cp_server.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace korvid::e2e {

using namespace std::chrono_literals;

Result<std::unique_ptr<ControlPlaneServer>> ControlPlaneServer::Start(const std::string& workDir,
                                                                      std::vector<std::string> flags) {
  auto server = std::unique_ptr<ControlPlaneServer>(new ControlPlaneServer());
  server->logPath_ = (std::filesystem::path(workDir) / "korvid-cp.log").string();
  std::vector<std::string> argv = {KORVID_CP_PATH, "-listen", "127.0.0.1:0"};
  // The search compares whole arguments: a caller overrides the folder by passing "-data" and its
  // value as two flags.
  if (std::find(flags.begin(), flags.end(), "-data") == flags.end())
    flags.insert(flags.end(), {"-data", (std::filesystem::path(workDir) / "cp-data").string()});
  argv.insert(argv.end(), flags.begin(), flags.end());

  auto child = ChildProcess::Start(argv, server->logPath_);
  if (!child) return child.error();
  server->child_ = std::move(*child);

  // Generous: the first start may generate a key and a certificate.
  auto line = server->child_->readLine(20s);
  const std::string prefix = "korvid-cp listening on ";
  if (!line || line->rfind(prefix, 0) != 0)
    return Error::New("korvid-cp did not announce its address; its log:\n" + server->log());
  server->baseUrl_ = line->substr(prefix.size());
  std::string portText = server->baseUrl_.substr(server->baseUrl_.rfind(':') + 1);
  std::from_chars(portText.data(), portText.data() + portText.size(), server->port_);
  // Text that is not a number leaves port_ at its initial 0, which is caught here.
  if (server->port_ <= 0) return Error::New("korvid-cp announced no port: " + *line);

  if (server->baseUrl_.rfind("https:", 0) == 0) {
    auto cert = server->child_->readLine(5s);
    const std::string certPrefix = "korvid-cp certificate ";
    if (!cert || cert->rfind(certPrefix, 0) != 0)
      return Error::New("korvid-cp did not name its certificate; its log:\n" + server->log());
    server->certPath_ = cert->substr(certPrefix.size());
  }
  return server;
}

}  // namespace korvid::e2e
