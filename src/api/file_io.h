// File operations shared by the exports, on top of the file layer.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "scan/file_helpers.h"
#include "vypak.h"

namespace vypak {

// Writes all `size` bytes.  Returns VYPAK_OK, or VYPAK_DISK_FULL /
// VYPAK_ACCESS_ERROR for a failed or short write; a write that writes
// nothing counts as lack of space.
VyPakStatus WriteExactly(File& file, const void* buffer, uint32_t size);

// Complements `size` bytes of `buffer` and writes them; the buffer is plain
// again afterwards, whatever the outcome.
VyPakStatus WriteComplemented(File& file, void* buffer, uint32_t size);

// Moves exactly `count` bytes from the position of `from` to the position
// of `to` through `buffer` (kCopyBufferSize bytes), complementing each
// pass.  A failed read gives VYPAK_FILE_ERROR, a source that ends before
// `count` bytes gives `endedEarly`, a failed write MapWriteFailure.
VyPakStatus CopyComplemented(File& from, File& to, uint32_t count, uint8_t* buffer,
                             VyPakStatus endedEarly);

// Puts what was written to `file` at `path` on stable storage, and the
// folder entry too when the open made the file.  A failure gives
// MapWriteFailure.
VyPakStatus MakeDurable(File& file, const char* path);

// True when both files could be identified and are the same file.
bool SameFile(File& a, File& b);

}  // namespace vypak
