// The executable's entry: command line, hand-offs and exit codes.
#pragma once

namespace korvid::agent {

int entry(int argc, char** argv);

}  // namespace korvid::agent
