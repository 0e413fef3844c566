// What the backup server's shell script prints: the last session of each job
// as compact JSON (one object for one job, an array for several, nothing for
// none), and the short diagnostic made of its error stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

namespace korvid::probes {

struct vbrSession {
  std::string Job;
  std::string Result;  // "Success", "Warning", "Failed", "None", "NeverRan" or another text
  std::string State;   // "Working" while it runs, "None" for a job that never ran
  Instant Start;       // zero when unknown
  Instant End;         // zero when unknown or still running
};

Result<std::vector<vbrSession>> parseVBRSessions(std::string_view output);

// The error stream cut after the script's last echoed words, without terminal
// colour sequences, on one line, at most 800 bytes (then "…").
std::string psError(std::string_view stderrText);

}  // namespace korvid::probes
