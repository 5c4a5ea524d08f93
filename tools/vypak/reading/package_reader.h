// Reading a package without write access: the header, the raw file area's
// extent and every field entry, through the library's own format code and
// file layer, opened read-only.  The result is what the library makes of
// the same file (later duplicates win, fields in name order, bytes after
// the field area ignored), and when the file is damaged, where and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/package_header.h"
#include "platform/file.h"
#include "text/text.h"

namespace vypak::cli {

// The first thing found wrong with a package, in file order.
enum class PackageDamage : uint8_t {
  kNone,
  kNotPackage,  // 16 bytes or less, or no magic and version 1: not a package
  kRawFileCut,  // the file ends inside the raw file area
  kRecordCut,   // the file ends inside a field record, or before it
  kValueCut,    // a field's length runs past the end of the file
};

struct PackageProblem {
  PackageDamage damage = PackageDamage::kNone;
  uint64_t offset = 0;   // where the damaged part starts
  uint64_t needed = 0;   // bytes the part should hold
  uint64_t present = 0;  // bytes of it the file holds
  uint32_t entry = 0;    // for kRecordCut and kValueCut: the entry's index, in file order
  std::string name;      // for kValueCut: the field's name
};

struct PackageField {
  std::string name;
  int32_t type = 0;
  uint32_t length = 0;  // of the value
  Bytes value;          // empty when the values were skipped
};

struct PackageContents {
  PackageHeader header;  // as stored: fieldCount counts entries, repeated names too
  uint64_t fileSize = 0;
  uint64_t fieldAreaEnd = 0;         // where the last entry ends (for a whole package);
                                     // later bytes are ignored
  std::vector<PackageField> fields;  // in name order, one per name: the last entry wins
  PackageProblem problem;

  bool Whole() const { return problem.damage == PackageDamage::kNone; }
  // The raw file area is complete (also when the field area is damaged).
  bool RawFileWhole() const {
    return problem.damage == PackageDamage::kNone || problem.damage == PackageDamage::kRecordCut ||
           problem.damage == PackageDamage::kValueCut;
  }
  const PackageField* Find(std::string_view name) const;
};

// Why the file could not be read at all.
enum class ReadFailure : uint8_t {
  kNone,
  kOpen,    // the file cannot be opened for reading (see `reason`)
  kRead,    // a read failed (see `reason`), also one of a save's copy or trailer
  kMemory,  // a value the file holds whole does not fit in memory
};

struct PackageReading {
  ReadFailure failure = ReadFailure::kNone;
  IoResult reason = IoResult::kOk;
  PackageContents contents;  // meaningful when `failure` is kNone
};

enum class ValueReading : uint8_t {
  kRead,   // values are read into memory
  kSkip,   // values are passed over: a check of the package, names and lengths
  kSmall,  // values of at most kSmallValue bytes are read, longer ones passed over
};

// The longest value kSmall reads; a longer one keeps its length and an
// empty `value`.
inline constexpr uint32_t kSmallValue = 4096;

// Reads the package at `path`, once no save of the library is under way.
// Nothing is written; values are held in memory unless skipped (their
// lengths are checked against the file before anything is allocated).
// Damage is no failure: it is described in `contents.problem`, with the
// fields read before it.
PackageReading ReadPackage(const char* path, ValueReading values = ValueReading::kRead);

// The same for a whole file already in memory, as stored (complemented):
// `size` is the file's size.  Used where many small packages are read and
// one read each is cheaper than the file layer's several calls.
PackageContents ParseStoredPackage(const uint8_t* stored, size_t size,
                                   ValueReading values = ValueReading::kRead);

// Reads the file at `path` into `buffer`, which holds `capacity` bytes, as
// ReadPackage opens a package: once no save is under way.  One open, reads
// until the end or until the buffer is full, one close, and no process-wide
// lock, so that many threads read many small files at full speed.  `*size`
// is the number of bytes read.  True when that is the whole file and less
// than `capacity`; false when the file is larger or cannot be read.
bool ReadSmallFile(const std::string& path, uint8_t* buffer, size_t capacity, size_t* size);

}  // namespace vypak::cli
