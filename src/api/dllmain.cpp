// The DLL's load and unload entry: on load, the stack protector's guard is
// seeded; nothing else to set up or tear down.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/stack_guard.h"

extern "C" __attribute__((no_stack_protector)) BOOL WINAPI DllMain(HINSTANCE module, DWORD reason,
                                                                  LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) vypak::SeedStackGuard(module);
  return TRUE;
}
