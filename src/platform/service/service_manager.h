// The service control manager as the service commands need it: open, create,
// start, stop, query and delete one service, and register its event source.
// Handles are owned by the objects and released on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/service/service_dispatch.h"

namespace korvid::platform {

// Wrapped by a stop request refused because the service is not running
// (Windows error 1062).
const Error& ErrServiceNotActive();

// What a new service is made of. The service runs in its own process as
// LocalSystem, starts automatically and its failures are ignored at boot.
struct ServiceSpec {
  std::string name;
  std::string displayName;
  std::string description;
  std::string commandLine;  // program and arguments, already quoted
};

// One open service.
class Service {
 public:
  virtual ~Service() = default;
  virtual Result<uint32_t> state() = 0;
  // The stop request; does not wait for the service to stop.
  virtual Error stop() = 0;
  // Start without arguments.
  virtual Error start() = 0;
  // The program and arguments the manager starts.
  virtual Result<std::string> commandLine() = 0;
  virtual Error remove() = 0;
};

// A connection to the local service control manager with full access.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual Result<std::unique_ptr<Service>> open(const std::string& name) = 0;
  virtual Result<std::unique_ptr<Service>> create(const ServiceSpec& spec) = 0;
  // The event source `name` in the Application log, served by the system's
  // generic message file, for error, warning and information events.
  virtual Error registerEventSource(const std::string& name) = 0;
  virtual Error removeEventSource(const std::string& name) = 0;
};

// Where there is no service control manager at all, hasServiceManager
// (platform/service/services.h) says so.
Result<std::unique_ptr<ServiceManager>> connectServiceManager();

}  // namespace korvid::platform
