// This system's probes in their fixed registration order. Probes that later
// work adds take their place in this table; the order never changes.
#include "monitor/module.h"
#include "monitor/trends.h"
#include "platform/platform.h"
#include "platform/services.h"
#include "platform/wmi.h"
#include "probes/probe_cpu.h"
#include "probes/probe_disk.h"
#include "probes/probe_eset.h"
#include "probes/probe_mem.h"
#include "probes/probe_reboot.h"
#include "probes/probe_services.h"
#include "probes/probe_smart.h"
#include "probes/probe_update.h"
#include "probes/probe_uptime.h"
#include "probes/probe_veeam.h"
#include "platform/windows_update.h"
#include "platform/wmi.h"

namespace korvid::monitor {

namespace {

// Older one-file memories of two probes, taken over into the state file whether
// or not their probe ends up registered on this machine.
std::string legacyStatePath(const char* name) {
  return platform::joinPath({platform::programDataDir(), "Kestrelon", name});
}

// Recent points of each volume's free-space history: about half an hour at the
// disk probe's own cadence.
constexpr size_t kDiskTrendPoints = 32;

}  // namespace

std::vector<ProbeRegistration> systemProbes(const ProbeDeps& deps) {
  std::vector<ProbeRegistration> table;

  auto disk = std::make_shared<probes::DiskProbe>();  // 1.
  disk->Trends = NewTrends(kDiskTrendPoints);
  disk->Thr = deps.thr;
  disk->State = deps.state;
  disk->restoreTrends();  // before its first run, whether or not it is registered
  table.push_back({disk, nullptr});
  auto mem = std::make_shared<probes::MemProbe>();  // 2.
  mem->Thr = deps.thr;
  table.push_back({mem, nullptr});
  auto cpu = std::make_shared<probes::CPUProbe>();  // 3.
  cpu->Thr = deps.thr;
  table.push_back({cpu, nullptr});
  table.push_back({std::make_shared<probes::UptimeProbe>(), nullptr});  // 4.
  // Disk health, services and Windows Update exist on Windows only; elsewhere
  // the three probes are left out of the table.
  if (platform::wmiAvailable()) table.push_back({std::make_shared<probes::SmartProbe>(), nullptr});  // 5.
  table.push_back({std::make_shared<probes::ServicesProbe>(), platform::hasServiceManager});  // 6.
  table.push_back({std::make_shared<probes::RebootProbe>(), nullptr});  // 7.
  if (platform::windowsUpdateAvailable())
    table.push_back({std::make_shared<probes::UpdateProbe>(), nullptr});  // 8.
  table.push_back({std::make_shared<probes::VeeamProbe>(), probes::VeeamProbe::Available});  // 9.
  state::Migrate(deps.state, "veeam_cert", legacyStatePath("veeam-cert-state.json"));  // 10.
  state::Migrate(deps.state, "eset_log", probes::esetLegacyStatePath());               // 11.
  // The antivirus probe reads the Security Center through WMI, which only
  // Windows has: elsewhere it is not registered at all.
  if (platform::wmiAvailable()) {
    auto av = std::make_shared<probes::ESETProbe>();
    av->State = deps.state;
    table.push_back({av, [av] { return av->Available(); }});
  }
  return table;
}

}  // namespace korvid::monitor
