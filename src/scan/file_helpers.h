// Whole reads and writes over the file layer, for the library and the tool
// alike.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace vypak {

// Reads until `size` bytes have arrived or the file ends, in pieces the file
// layer accepts; `*got` is how many did, also when a read fails.
IoResult ReadUpTo(File& file, void* buffer, uint64_t size, uint64_t* got);

// Writes all `size` bytes.  A write that stops early without a reason from
// the system is a failure: lack of space when nothing was written, another
// failure otherwise.
IoResult WriteAll(File& file, const void* buffer, uint64_t size);

// The same at `offset` from the start of the file.
IoResult ReadUpToAt(File& file, uint64_t offset, void* buffer, uint64_t size, uint64_t* got);
IoResult WriteAllAt(File& file, uint64_t offset, const void* buffer, uint64_t size);

}  // namespace vypak
