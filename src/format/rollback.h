// The copy that makes a save of a package atomic, the mark that says it
// counts, and the locks that keep writers apart.
//
// A save that writes over part of a committed field area first copies that
// part, in stored form, past the end of both the old and the new package,
// and puts a 48-byte trailer right after it, which ends the file.  It then
// sets a save's mark in the header's version word (format/layout.h): a
// random id that the trailer repeats.  A reader takes the copy only when
// the header holds a mark and the trailer at the end of the file holds the
// same mark, fits the file and the package, and the copy's bytes match the
// trailer's CRC.  The version word is the one place no byte of the raw file
// or of a value can reach, and the random id is the one thing no stale
// trailer (an older file's tail, a killed save's copy, a value's bytes)
// can know, so no stored byte can make a reader take a copy.
//
// The trailer (plain form; stored complemented like every byte of a
// package):
//
//   offset  size  field
//   0       8     copyOffset: where the copy starts
//   8       8     copyLength: the copy's bytes
//   16      8     copyFrom: where in the field area the copied bytes lie
//   24      4     rawSize of the package
//   28      4     fieldCount of the committed state
//   32      4     mark: the header's version word while the save runs
//   36      4     CRC-32 of the copy's stored bytes
//   40      4     CRC-32 of bytes 0-39
//   44      4     "VYRB"
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/layout.h"
#include "format/package_header.h"

namespace vypak {

// The lock that keeps saves apart: a save holds it exclusively while it
// writes, a reader holds it shared while it reads.  Far past any package's
// end, so a program that reads without locking is never refused.
inline constexpr uint64_t kSaveLockOffset = uint64_t{1} << 62;
// The lock a program holds from reading a package to the end of its save,
// so that two read-modify-write sessions never lose each other's update.
// A separate byte, so that the session's holder can still save.
inline constexpr uint64_t kSessionLockOffset = kSaveLockOffset + 1;
// The byte a save holds exclusively while it waits for the save lock, and
// that readers pass through (take shared and let go of) before they wait
// for the save lock: once a save waits, reads that come later wait behind
// it, so reads one after another never keep a save out.
inline constexpr uint64_t kSaveGateOffset = kSaveLockOffset + 2;
// How long a save waits for others to let go of the save lock (readers, or
// another save) before it gives up having written nothing; vypak.h states
// it.  A reader that only may read the package can delay a save by no more.
inline constexpr uint32_t kSaveLockWaitMs = 5000;

inline constexpr size_t kTrailerSize = 48;
inline constexpr uint8_t kTrailerMagic[4] = {'V', 'Y', 'R', 'B'};

struct RollbackTrailer {
  uint64_t copyOffset = 0;
  uint64_t copyLength = 0;
  uint64_t copyFrom = 0;  // offset in the field area
  uint32_t rawSize = 0;
  uint32_t fieldCount = 0;
  uint32_t mark = 0;
  uint32_t copyCrc = 0;
};

// Stored (complemented) form.
void EncodeTrailer(const RollbackTrailer& trailer, uint8_t out[kTrailerSize]);

// True when `stored` (the last kTrailerSize bytes of a file of `fileSize`
// bytes) is the trailer of the save whose marked header is `header`, and
// it fits that file: the copy lies past the committed bytes it stands for
// and ends where the trailer starts.  The copy's CRC is still to be
// checked by the caller.
bool DecodeTrailer(const uint8_t stored[kTrailerSize], uint64_t fileSize,
                   const PackageHeader& header, RollbackTrailer* out);

// CRC-32 (the polynomial of zip and PNG), continued from `crc`.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace vypak
