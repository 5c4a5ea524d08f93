#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/random.h"

namespace vypak {

uint32_t RandomWord() {
  uint32_t word = 0;
  if (getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word)) {  // GCOVR_EXCL_BR_LINE: fails only on kernels before 3.17 or where a sandbox forbids the call
    return word;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec) * 2654435761u ^
         static_cast<uint32_t>(getpid()) << 16;
}

}  // namespace vypak
