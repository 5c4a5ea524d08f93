// Random words from the operating system, for ids that nobody may guess.
#pragma once

#include <cstdint>

namespace vypak {

// A random word.  Where the system's source fails, the word is mixed from
// the clock and the process instead: still unlike any earlier one, if less
// hard to guess.
uint32_t RandomWord();

}  // namespace vypak
