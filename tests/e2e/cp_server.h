// korvid-cp started for a test: on 127.0.0.1, a port the system picks, its own
// data folder. Tests that run the agent start one of these as its peer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "e2e/child_process.h"

namespace korvid::e2e {

class ControlPlaneServer {
 public:
  // Starts korvid-cp with these flags, "-listen 127.0.0.1:0" and, unless the
  // flags name one, "-data <workDir>/cp-data"; its log goes to
  // <workDir>/korvid-cp.log. Returns once the server announced its address.
  static Result<std::unique_ptr<ControlPlaneServer>> Start(const std::string& workDir,
                                                           std::vector<std::string> flags);

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  const std::string& baseUrl() const { return baseUrl_; }
  std::string reportUrl() const { return baseUrl_ + "/api/v1/report"; }
  // The certificate an HTTPS client must trust; empty for plain HTTP.
  const std::string& certPath() const { return certPath_; }
  // Everything the server logged so far.
  std::string log() const { return readFile(logPath_); }
  ChildProcess& process() { return *child_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  std::string baseUrl_, certPath_, logPath_;
};

}  // namespace korvid::e2e
