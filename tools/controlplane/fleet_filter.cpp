/*
 * Turns the fleet page's query string into a filter and tests one machine's values against it.
 * Parsing refuses repeated, overlong or unknown values, and matching then treats an empty field as
 * no restriction. The name is lowered once while parsing, which matching relies on when it lowers
 * only the host.
 */
#include "fleet_filter.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace korvid::cp {

Result<FleetFilter> fleetFilterOf(const httplib::Request& req) {
  FleetFilter f;
  std::string* targets[] = {&f.name, &f.status, &f.agent, &f.config};
  const char* names[] = {"q", "status", "agent", "config"};
  for (size_t i = 0; i < std::size(names); ++i) {
    if (req.get_param_value_count(names[i]) > 1) return Error::New(std::string(names[i]) + ": given more than once");
    // An absent parameter reads as an empty string, so it sets no restriction. Length is measured
    // before trimming: 201 spaces are refused.
    const std::string v = req.get_param_value(names[i]);
    if (v.size() > kMaxFleetFilterText)
      return Error::New(std::string(names[i]) + ": longer than " + std::to_string(kMaxFleetFilterText) + " bytes");
    *targets[i] = std::string(trimSpace(v));
  }
  f.name = asciiLower(f.name);
  if (!f.status.empty() &&
      std::find(std::begin(kFleetStatuses), std::end(kFleetStatuses), f.status) == std::end(kFleetStatuses))
    return Error::New("status: want silencieux, crit, warn, unknown, ok or none");
  return f;
}

bool matches(const FleetFilter& f, const std::string& host, const std::string& status, const std::string& agent,
             const std::string& config) {
  if (!f.name.empty() && asciiLower(host).find(f.name) == std::string::npos) return false;
  if (!f.status.empty() && status != f.status) return false;
  if (!f.agent.empty() && agent != f.agent) return false;
  return f.config.empty() || config == f.config;
}

}  // namespace korvid::cp
