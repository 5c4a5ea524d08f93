// The stack protector's guard and its failure handler, for vypak.dll.
// GCC's own runtime for them seeds the guard through ADVAPI32's random
// source, which would add that DLL to the imports; this one seeds it when
// the DLL is loaded from what KERNEL32 gives: the clock, the counters, the
// process and thread ids and addresses that change with every load.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "platform/stack_guard.h"

extern "C" {
// Used until the DLL's entry seeds it; never 0, and its low byte 0, so
// that a string copy running over a buffer cannot write it back.
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x5a3c96e1f00d2b00ull);

// Called by a protected function whose guard was overwritten: the stack is
// not to be trusted, so the process ends at once, as with a failed check of
// the system compilers' own security cookie.
[[noreturn]] void __stack_chk_fail(void) {
  constexpr UINT kStackBufferOverrun = 0xC0000409u;
  TerminateProcess(GetCurrentProcess(), kStackBufferOverrun);
  for (;;) {
  }
}
}

namespace vypak {
namespace {

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

__attribute__((no_stack_protector)) void SeedStackGuard(const void* module) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t seed = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  seed = Mix(seed ^ static_cast<uint64_t>(counter.QuadPart));
  seed = Mix(seed ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId());
  seed = Mix(seed ^ GetTickCount() ^ reinterpret_cast<uintptr_t>(&seed) ^
             reinterpret_cast<uintptr_t>(module));
  uintptr_t guard = static_cast<uintptr_t>(seed) & ~static_cast<uintptr_t>(0xff);
  if (guard == 0) guard = static_cast<uintptr_t>(0x5a3c96e1f00d2b00ull);
  __stack_chk_guard = guard;
}

}  // namespace vypak
