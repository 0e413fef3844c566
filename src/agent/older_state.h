// The probes' older one-file memories, taken over into the state file at start-up.
#pragma once

#include "state/state.h"

namespace korvid::agent {

// Takes over "veeam-cert-state.json" and "eset-log-state.json" under
// <ProgramData>\Kestrelon into their sections, whether or not their probe ends
// up registered on this machine; each file is deleted once taken over.
void takeOverOlderStateFiles(const state::StatePtr& st);

}  // namespace korvid::agent
