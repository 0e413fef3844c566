// This system's probes in their fixed registration order. Probes that later
// work adds take their place in this table; the order never changes.
#include "monitor/module.h"
#include "monitor/trends.h"
#include "platform/platform.h"
#include "platform/services.h"
#include "probes/probe_cpu.h"
#include "probes/probe_disk.h"
#include "probes/probe_mem.h"
#include "probes/probe_reboot.h"
#include "probes/probe_services.h"
#include "probes/probe_uptime.h"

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
  // 5. disk health — arrives with its probe.
  // 6. Linux has no Windows service manager; the probe is left out there.
  table.push_back({std::make_shared<probes::ServicesProbe>(), platform::hasServiceManager});
  table.push_back({std::make_shared<probes::RebootProbe>(), nullptr});  // 7.
  // 8. Windows Update, 9. backup jobs — arrive with their probes.
  state::Migrate(deps.state, "veeam_cert", legacyStatePath("veeam-cert-state.json"));  // 10.
  state::Migrate(deps.state, "eset_log", legacyStatePath("eset-log-state.json"));      // 11.
  return table;
}

}  // namespace korvid::monitor
