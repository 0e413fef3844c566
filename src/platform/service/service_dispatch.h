// The process side of a Windows service: the dispatcher, the control handler
// and the status reports to the manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace korvid::platform {

// Service states as the manager numbers them.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;

// Controls the service accepts (a mask) and the requests it receives.
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kAcceptShutdown = 4;
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;

struct ServiceStatus {
  uint32_t state = 0;  // a kService* state
  uint32_t accepts = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// A change request from the manager, with the status last reported.
struct ServiceRequest {
  uint32_t control = 0;
  ServiceStatus current;
};

// Where a running service reports its state.
class ServiceStatusSink {
 public:
  virtual ~ServiceStatusSink() = default;
  virtual void report(const ServiceStatus& s) = 0;
};

struct ServiceCallbacks {
  // Called on the manager's thread for every request; must not block.
  std::function<void(const ServiceRequest&)> onRequest;
  // The service's whole life, on the dispatcher's thread; returns the exit code
  // reported with the stopped state.
  std::function<uint32_t(ServiceStatusSink&)> run;
};

// Connects the process to the manager and serves the service `name` until it
// stops.
Error runServiceDispatcher(const std::string& name, ServiceCallbacks callbacks);

}  // namespace korvid::platform

namespace korvid::platform {

// Ends the process at once with code, running no static destructors: used when
// the service stopped while a task of the agent may still be running.
[[noreturn]] void endProcessNow(uint32_t code);

}  // namespace korvid::platform
