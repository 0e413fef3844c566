// The service manager as the services probe reads it: every Win32 service with
// its current state, and on demand one service's start configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/service/service_dispatch.h"

namespace korvid::platform {

// Start types as the service manager numbers them; the states (kServiceStopped
// and others) are in platform/service/service_dispatch.h.
inline constexpr uint32_t kStartAutomatic = 2;

struct ServiceEntry {
  std::string name;     // the key name
  std::string display;  // the display name
  uint32_t state = 0;   // current state, kServiceStopped and others
};

struct ServiceConfig {
  uint32_t startType = 0;
  bool delayed = false;    // a delayed automatic start
  bool triggered = false;  // has start triggers
};

// An open, read-only connection to the service manager, closed when destroyed.
class ServiceManagerView {
 public:
  virtual ~ServiceManagerView() = default;
  // Every Win32 service (own and shared process), in the manager's order.
  virtual Result<std::vector<ServiceEntry>> enumServices() = 0;
  // One service's start configuration; nothing when it cannot be read. A
  // delayed-start or trigger record that cannot be read counts as absent.
  virtual std::optional<ServiceConfig> queryConfig(const std::string& name) = 0;
};

// Connects to the local service manager (connect and enumerate rights).
Result<std::unique_ptr<ServiceManagerView>> openServiceManager();

// Whether this system has a service control manager at all (Windows): the
// services probe and the service commands both ask.
bool hasServiceManager();

}  // namespace korvid::platform
