/*
 * Maps a subcommand name to its command function and supplies the environment those functions work
 * through. The two-argument overload binds the real system and standard output, while the
 * three-argument one takes any environment, so the choice of command can be exercised without
 * touching the machine.
 */
#include "agent/service/service_subcommand.h"

#include <iostream>
#include <thread>

#include "agent/service/copy_file.h"
#include "platform/process/process.h"
#include "platform/service/services.h"
#include "state/atomic_write.h"

namespace korvid::agent {

ServiceCommandEnv systemServiceCommandEnv(std::ostream& out) {
  ServiceCommandEnv env;
  // Only the address is kept, so out must outlive the returned environment.
  env.out = &out;
  env.managerAvailable = platform::hasServiceManager;
  env.connect = platform::connectServiceManager;
  env.executablePath = platform::executablePath;
  env.defaultIdentity = defaultIdentityPath();
  env.writeKeyFile = state::writeAtomic;
  env.copyFile = agent::copyFile;
  env.sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  return env;
}

Error handleService(const std::string& name, const options& o) {
  return handleService(name, o, systemServiceCommandEnv(std::cout));
}

Error handleService(const std::string& name, const options& o, const ServiceCommandEnv& env) {
  if (name == "install") {
    // An empty key ends here, before env is used.
    if (o.key.empty()) return Error::New("missing fleet key (-key KST-…)");
    return install(o, env);
  }
  if (name == "remove") return remove(o, env);
  if (name == "update") return update(o, env);
  if (name == "reset") return resetWithService(o, env);
  return Error::New("unknown subcommand: " + name + " (install|remove|update|reset)");
}

}  // namespace korvid::agent
