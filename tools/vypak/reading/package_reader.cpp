#include "reading/package_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "format/complement.h"
#include "format/field_record.h"
#include "format/layout.h"
#include "format/rollback.h"
#include "scan/byte_source.h"
#include "scan/file_helpers.h"
#include "scan/package_scan.h"

namespace vypak::cli {
namespace {

PackageReading Failed(ReadFailure failure, IoResult reason) {
  PackageReading reading;
  reading.failure = failure;
  reading.reason = reason;
  return reading;
}

// Opens `path` for reading once no save of the library is under way: a
// save holds the save lock exclusively while it writes.  Without locks (a
// file system that has none) it is read all the same.
IoResult OpenToRead(File& file, const char* path, OpenMode mode) {
  if (const IoResult r = file.Open(path, mode); r != IoResult::kOk) return r;
  // A save that waits for reads goes first (see kSaveGateOffset).
  file.Lock(LockKind::kShared, kSaveGateOffset);
  file.Unlock(kSaveGateOffset);
  file.Lock(LockKind::kShared, kSaveLockOffset);
  return IoResult::kOk;
}

PackageProblem ProblemOf(const ScanProblem& p, std::string name = {}) {
  static constexpr PackageDamage kDamage[] = {PackageDamage::kNone, PackageDamage::kNotPackage,
                                              PackageDamage::kRawFileCut, PackageDamage::kRecordCut,
                                              PackageDamage::kValueCut};
  return {kDamage[static_cast<size_t>(p.damage)], p.offset, p.needed, p.present, p.entry,
          std::move(name)};
}

// Reads the package from `source` by the library's own walk: the header,
// where the committed state lies, and every entry.  Only a failed read is
// a failure; damage is described in the contents.
PackageReading Read(ByteSource& source, ValueReading values) {
  PackageReading reading;
  PackageContents& c = reading.contents;
  PackageLayout layout;
  bool isPackage = false;
  if (const IoResult r = LocatePackage(source, &layout, &isPackage); r != IoResult::kOk) {
    return Failed(ReadFailure::kRead, r);
  }
  c.fileSize = layout.fileSize;
  if (!isPackage) {
    c.problem = {PackageDamage::kNotPackage, 0, kHeaderSize + 1, c.fileSize, 0, {}};
    return reading;
  }
  c.header = layout.committed;
  c.fieldAreaEnd = layout.fieldArea;
  if (!layout.RawFileWhole()) {
    c.problem = {PackageDamage::kRawFileCut, kHeaderSize, c.header.rawSize,
                 c.fileSize - kHeaderSize, 0, {}};
    c.fieldAreaEnd = kHeaderSize;
    return reading;
  }
  std::map<std::string, PackageField> byName;  // byte order, as the library's table
  Bytes buffer(64 * 1024);
  AreaReader reader(source, layout, buffer.data(), buffer.size());
  ScanProblem problem;
  std::string_view cutName;
  const WalkEnd end = WalkFieldArea(
      reader, layout, c.header.fieldCount, &problem,
      [&](const FieldRecord& record, uint32_t) {
        PackageField field{std::string(record.name), record.type, record.length, {}};
        if (values == ValueReading::kSkip ||
            (values == ValueReading::kSmall && record.length > kSmallValue)) {
          if (!reader.Pass(record.length)) return false;
        } else {
          field.value.resize(record.length);
          if (!reader.Take(field.value.data(), record.length)) return false;
        }
        std::string name = field.name;
        byName.insert_or_assign(std::move(name), std::move(field));
        return true;
      },
      &cutName);
  switch (end) {  // GCOVR_EXCL_BR_LINE: every outcome is a case; the end only quiets the compiler
    case WalkEnd::kDone: c.fieldAreaEnd = layout.fieldArea + reader.Position(); break;
    case WalkEnd::kDamaged: c.problem = ProblemOf(problem, std::string(cutName)); break;
    case WalkEnd::kFailed:
      if (reader.Failure() != IoResult::kOk) return Failed(ReadFailure::kRead, reader.Failure());
      // The file shrank meanwhile: a value that no longer arrives whole.
      c.problem = {PackageDamage::kValueCut, layout.fieldArea + reader.Position(), 0, 0, 0, {}};
      break;
  }
  c.fields.reserve(byName.size());
  for (auto& [name, field] : byName) c.fields.push_back(std::move(field));
  return reading;
}

}  // namespace

const PackageField* PackageContents::Find(std::string_view name) const {
  const auto it = std::lower_bound(
      fields.begin(), fields.end(), name,
      [](const PackageField& f, std::string_view n) { return std::string_view(f.name) < n; });
  return it != fields.end() && it->name == name ? &*it : nullptr;
}

PackageReading ReadPackage(const char* path, ValueReading values) {
  File file;
  if (const IoResult r = OpenToRead(file, path, OpenMode::kReadSequential); r != IoResult::kOk) {
    return Failed(ReadFailure::kOpen, r);
  }
  try {
    FileSource source(file);
    return Read(source, values);
  } catch (const std::bad_alloc&) {
    // A value the file holds whole, but more than the memory the process
    // may have: the verdict the library gives it too.
    return Failed(ReadFailure::kMemory, IoResult::kOk);
  }
}

PackageContents ParseStoredPackage(const uint8_t* stored, size_t size, ValueReading values) {
  MemorySource source(stored, size);
  return Read(source, values).contents;  // memory gives no failure
}

bool ReadSmallFile(const std::string& path, uint8_t* buffer, size_t capacity, size_t* size) {
  *size = 0;
  File file;
  if (OpenToRead(file, path.c_str(), OpenMode::kCheck) != IoResult::kOk) return false;
  uint64_t got = 0;
  const IoResult r = ReadUpTo(file, buffer, capacity, &got);
  *size = static_cast<size_t>(got);
  return r == IoResult::kOk && got < capacity;
}

}  // namespace vypak::cli
