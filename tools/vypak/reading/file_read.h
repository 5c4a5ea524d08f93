// Reading a package's bytes over the library's file layer, for the parts of
// the tool that read packages directly (salvage, the raw file stream, the
// read-only reader).
#pragma once

#include <cstdint>

#include "format/complement.h"
#include "format/layout.h"
#include "platform/file.h"

namespace vypak::cli {

// Reads until `size` bytes have arrived or the file ends; `*got` is how many
// did.  A failed read returns its reason, with `*got` the bytes read before it.
inline IoResult ReadUpTo(File& file, uint8_t* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  while (*got < size) {
    uint32_t n = 0;
    if (const IoResult r = file.Read(buffer + *got, size - *got, &n); r != IoResult::kOk) return r;
    if (n == 0) break;
    *got += n;
  }
  return IoResult::kOk;
}

// Reads the header from the start of `file` into `plain`, in plain form;
// `*got` is less than kHeaderSize when the file is shorter.
inline IoResult ReadPlainHeader(File& file, uint8_t (&plain)[kHeaderSize], uint32_t* got) {
  const IoResult r = ReadUpTo(file, plain, sizeof plain, got);
  if (r == IoResult::kOk) ComplementBytes(plain, *got);
  return r;
}

}  // namespace vypak::cli
