// haproxy (/usr/sbin/haproxy) in front of korvid-cp nodes, as a deployment has
// it: TCP pass-through, so TLS goes from the agent to a node untouched, and an
// HTTPS check of each node's /health every 200 ms (two misses take a node
// out, two answers put it back). A connection a node refuses is tried again
// on another node. haproxy reaches the nodes from kHaproxySource and names
// each client in a PROXY header: start the nodes with -balancer kHaproxySource
// (the test itself, from 127.0.0.1, still reaches them directly).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "e2e/child_process.h"

namespace korvid::e2e {

inline constexpr const char* kHaproxySource = "127.0.0.2";

class Haproxy {
 public:
  // haproxy on a free port of 127.0.0.1 before the nodes listening on
  // nodePorts (127.0.0.1), whose certificate its checks verify with caCert.
  // Its configuration and log go to workDir.
  static Result<std::unique_ptr<Haproxy>> Start(const std::string& workDir, const std::vector<int>& nodePorts,
                                                const std::string& caCert);

  int port() const { return port_; }
  std::string reportUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/report"; }
  // What haproxy logged: the nodes it took out and put back.
  std::string log() const { return readFile(logPath_); }
  ChildProcess& process() { return *child_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  std::string logPath_;
};

// The text of haproxy's configuration for those nodes, listening on port.
std::string haproxyConfig(int port, const std::vector<int>& nodePorts, const std::string& caCert);

}  // namespace korvid::e2e
