// One line per probe, in the fixed registration order; probes that later work
// adds take their numbered place, and the order never changes. A probe that
// runs only where its product is present gives its availability test as the
// second member.
#include "probes/registry.h"

#include "probes/cpu.h"
#include "probes/mem.h"

namespace korvid::probes {

std::vector<monitor::ProbeRegistration> registeredProbes(const monitor::ProbeDeps& deps) {
  return {
      // 1. disk space
      {newMemProbe(deps)},  // 2.
      {newCPUProbe(deps)},  // 3.
      // 4. uptime, 5. disk health, 6. services, 7. pending reboot, 8. Windows Update,
      // 9. backup jobs, 10. backup server certificate, 11. antivirus
  };
}

}  // namespace korvid::probes
