// CPU time and memory of the processes a load run watches, read from /proc.
#pragma once

#include <sys/types.h>

namespace korvid::bench {

// User and system CPU seconds of the process so far.
double cpuSeconds(pid_t pid);
// The same for the process and every child it has or had: the live children's
// own time plus what the ones it reaped left in its account (PostgreSQL's
// backends under the postmaster).
double treeCpuSeconds(pid_t pid);
// A /proc/PID/status figure in kB ("VmRSS", "VmHWM"); -1 when absent.
long statusKb(pid_t pid, const char* key);

}  // namespace korvid::bench
