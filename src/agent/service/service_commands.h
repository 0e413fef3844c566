// The service management subcommands: install, remove, update and reset of the
// agent's own Windows service.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "agent/options.h"
#include "base/duration.h"
#include "base/error.h"
#include "platform/service/service_manager.h"

namespace korvid::agent {

inline constexpr std::string_view kServiceDisplayName = "Kestrelon korvid (supervision)";
// How long update and reset wait for the service to stop.
inline constexpr Duration kServiceStopWait = std::chrono::seconds(30);
inline constexpr Duration kServicePollSpacing = std::chrono::milliseconds(300);

// What the commands use of the system; tests replace any of it.
struct ServiceCommandEnv {
  std::ostream* out = nullptr;  // progress lines
  std::function<bool()> managerAvailable;
  std::function<Result<std::unique_ptr<platform::ServiceManager>>()> connect;
  std::function<Result<std::string>()> executablePath;
  // Where install leaves the fleet key: the default identity's folder, since
  // the service is given no -identity.
  std::string defaultIdentity;
  std::function<Error(const std::string& path, std::string_view data)> writeKeyFile;
  std::function<Error(const std::string& source, const std::string& target)> copyFile;
  std::function<void(Duration)> sleep;
};

Error install(const options& o, const ServiceCommandEnv& env);
Error remove(const options& o, const ServiceCommandEnv& env);
Error update(const options& o, const ServiceCommandEnv& env);
// Clears the agent's memory but keeps its identity, stopping and restarting the
// service around the reset when it runs.
Error resetWithService(const options& o, const ServiceCommandEnv& env);
// The reset of the state file beside identityPath alone, without a service.
Error resetState(const std::string& identityPath, std::ostream& out);

// Polls the service until it is in state `want`, at most `limit`.
Error waitForState(platform::Service& s, uint32_t want, Duration limit,
                   const std::function<void(Duration)>& sleep);

// "Agent de supervision Kestrelon : sondes locales, rapport vers <host>. …"
std::string serviceDescription();

}  // namespace korvid::agent
