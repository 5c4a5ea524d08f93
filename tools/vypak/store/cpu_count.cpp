#include "store/cpu_count.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace vypak::cli {

namespace {

// What the system says when the affinity cannot be read.
unsigned MachineCpus() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

#if defined(_WIN32)

unsigned UsableCpus() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) {
    return MachineCpus();
  }
  // The mask covers the process's processor group, at most 64 CPUs (32 in a
  // 32-bit process).
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

#elif defined(__linux__)

unsigned UsableCpus() {
  // The set grows until it holds the kernel's mask: machines may have more
  // CPUs than a cpu_set_t's 1,024.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : MachineCpus();
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return MachineCpus();
}

#else

unsigned UsableCpus() { return MachineCpus(); }

#endif

}  // namespace vypak::cli
