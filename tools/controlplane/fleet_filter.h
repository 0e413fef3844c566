// The fleet page's filters, read from its query string: a part of the host
// name, a status (the silent one and "none" for no report included), an agent
// version and a configuration version.
#pragma once

#include <httplib.h>

#include <string>

#include "base/error.h"

namespace korvid::cp {

// Longest value of each parameter; a longer one is refused, not cut.
inline constexpr size_t kMaxFleetFilterText = 200;

// The statuses a machine can show on the fleet page, worst first.
inline constexpr const char* kFleetStatuses[] = {"silencieux", "crit", "warn", "unknown", "ok", "none"};

struct FleetFilter {
  std::string name;    // lower case; empty: any host
  std::string status;  // one of kFleetStatuses; empty: any
  std::string agent;   // exact; empty: any
  std::string config;  // exact; empty: any

  bool any() const { return !name.empty() || !status.empty() || !agent.empty() || !config.empty(); }
};

// The filter of a request ("q", "status", "agent", "config"); an error names
// the bad parameter.
Result<FleetFilter> fleetFilterOf(const httplib::Request& req);

// Whether a machine of this host, shown status, agent and configuration
// versions passes the filter.
bool matches(const FleetFilter& f, const std::string& host, const std::string& status, const std::string& agent,
             const std::string& config);

}  // namespace korvid::cp
