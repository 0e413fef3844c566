// One line per probe, in the fixed registration order; probes that later work
// adds take their numbered place, and the order never changes. A probe that
// runs only where its product is present gives its availability test as the
// second member.
#include "probes/registry.h"

#include "monitor/defaults.h"
#include "monitor/trends.h"
#include "platform/services.h"
#include "platform/windows_update.h"
#include "platform/wmi.h"
#include "probes/cert.h"
#include "probes/cpu.h"
#include "probes/mem.h"
#include "probes/probe_disk.h"
#include "probes/probe_eset.h"
#include "probes/probe_reboot.h"
#include "probes/probe_services.h"
#include "probes/probe_smart.h"
#include "probes/probe_update.h"
#include "probes/probe_uptime.h"
#include "probes/probe_veeam.h"

namespace korvid::probes {

namespace {

monitor::ProbePtr newDiskProbe(const monitor::ProbeDeps& deps) {
  auto disk = std::make_shared<DiskProbe>();
  disk->Trends = monitor::NewTrends(defaults::kDiskTrendPoints);
  disk->Thr = deps.thr;
  disk->State = deps.state;
  disk->restoreTrends();  // before its first run, whether or not it is registered
  return disk;
}

}  // namespace

std::vector<monitor::ProbeRegistration> registeredProbes(const monitor::ProbeDeps& deps) {
  std::vector<monitor::ProbeRegistration> table;
  table.push_back({newDiskProbe(deps)});                   // 1.
  table.push_back({newMemProbe(deps)});                    // 2.
  table.push_back({newCPUProbe(deps)});                    // 3.
  table.push_back({std::make_shared<UptimeProbe>()});      // 4.
  // Disk health, services and Windows Update exist on Windows only; elsewhere
  // the three probes are left out of the table.
  if (platform::wmiAvailable()) table.push_back({std::make_shared<SmartProbe>()});  // 5.
  table.push_back({std::make_shared<ServicesProbe>(), platform::hasServiceManager});  // 6.
  table.push_back({std::make_shared<RebootProbe>()});      // 7.
  if (platform::windowsUpdateAvailable()) table.push_back({std::make_shared<UpdateProbe>()});  // 8.
  table.push_back({std::make_shared<VeeamProbe>(), VeeamProbe::Available});  // 9.
  table.push_back({newCertProbe(deps), VeeamProbe::Available});  // 10.
  // The antivirus probe reads the Security Center through WMI, which only
  // Windows has: elsewhere it is not registered at all.
  if (platform::wmiAvailable()) {  // 11.
    auto av = std::make_shared<ESETProbe>();
    av->State = deps.state;
    table.push_back({av, [av] { return av->Available(); }});
  }
  return table;
}

}  // namespace korvid::probes
