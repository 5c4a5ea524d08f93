// How many CPUs this process may run on, for the subcommands that work in
// parallel: one thread a CPU it may use, not one a CPU the machine has.
#pragma once

namespace vypak::cli {

// The CPUs in the process's affinity mask (sched_getaffinity on Linux,
// GetProcessAffinityMask on Windows), else the machine's count; at least 1.
// A run under `taskset -c 0-2` gets 3.
unsigned UsableCpus();

}  // namespace vypak::cli
