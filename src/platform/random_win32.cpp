/*
 * Draws a word from rand_s, which stdlib.h declares only if this macro comes first, else mixes
 * counter and process id.
 */
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdint>

#include "platform/random.h"

namespace vypak {

uint32_t RandomWord() {
  unsigned int word = 0;
  if (rand_s(&word) == 0) return word;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<uint32_t>(now.QuadPart) ^ static_cast<uint32_t>(now.QuadPart >> 32) ^
         GetCurrentProcessId() << 16;
}

}  // namespace vypak
