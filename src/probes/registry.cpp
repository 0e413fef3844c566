// One line per probe, in the fixed registration order; probes that later work
// adds take their numbered place, and the order never changes. A probe that
// runs only where its product is present gives its availability test as the
// second member. Disk health, Windows Update and the antivirus are read through
// facilities only Windows has: elsewhere those probes are left out of the table.
#include "probes/registry.h"

#include "platform/com/wmi.h"
#include "platform/service/services.h"
#include "platform/system/windows_update.h"
#include "probes/cert.h"
#include "probes/cpu.h"
#include "probes/disk.h"
#include "probes/eset/eset.h"
#include "probes/mem.h"
#include "probes/reboot.h"
#include "probes/services.h"
#include "probes/smart.h"
#include "probes/update.h"
#include "probes/uptime.h"
#include "probes/veeam/veeam.h"

namespace korvid::probes {

std::vector<monitor::ProbeRegistration> registeredProbes(const monitor::ProbeDeps& deps) {
  const bool wmi = platform::wmiAvailable();
  std::vector<monitor::ProbeRegistration> table;
  table.push_back({newDiskProbe(deps)});                                            // 1.
  table.push_back({newMemProbe(deps)});                                             // 2.
  table.push_back({newCPUProbe(deps)});                                             // 3.
  table.push_back({newUptimeProbe(deps)});                                          // 4.
  if (wmi) table.push_back({newSmartProbe(deps)});                                  // 5.
  table.push_back({newServicesProbe(deps), platform::hasServiceManager});           // 6.
  table.push_back({newRebootProbe(deps)});                                          // 7.
  if (platform::windowsUpdateAvailable()) table.push_back({newUpdateProbe(deps)});  // 8.
  table.push_back({newVeeamProbe(deps), veeamAvailable});                           // 9.
  // The certificate's older standalone memory is taken over into the state at
  // start-up (agent/older_state.cpp), before this table is built.
  table.push_back({newCertProbe(deps), veeamAvailable});                            // 10.
  if (wmi) table.push_back({newESETProbe(deps), esetAvailable});                    // 11.
  return table;
}

}  // namespace korvid::probes
