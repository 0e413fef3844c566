/*
 * Hands the command line to entry and returns its result as the exit status.
 */
#include "agent/entry.h"

int main(int argc, char** argv) { return korvid::agent::entry(argc, argv); }
