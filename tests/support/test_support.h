// Helpers shared by the test programs: fresh temporary folders, whole-file
// reads and writes, hex fixtures, package bytes built by hand, and items and
// their fields through the public interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vypak.h"

namespace vypak::test {

using Bytes = std::vector<uint8_t>;

// A new, empty folder, removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the folder, as the library takes it.
  std::string Path(std::string_view name) const;
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

Bytes FromHex(std::string_view hex);
// A golden package from tests/fixtures/NAME.hex, in stored form.
Bytes Fixture(std::string_view name);

Bytes Complemented(Bytes bytes);
// Plain bytes of a header and of a field entry; complement them to store.
Bytes PlainHeader(uint32_t rawSize, uint32_t fieldCount, uint32_t magic = 0x56594649,
                  uint32_t version = 1);
Bytes PlainField(std::string_view name, const Bytes& value, int32_t type);
// A damaged field entry in plain bytes: its value length says `length`, but
// no value bytes follow.
Bytes PlainFieldClaiming(std::string_view name, uint32_t length, int32_t type);
Bytes Text(std::string_view text);
Bytes Pattern(size_t size, uint32_t seed = 1);

Bytes operator+(Bytes a, const Bytes& b);

// One field: its name, type tag and value bytes.
struct Field {
  std::string name;
  int32_t type = 0;
  Bytes value;
  friend bool operator==(const Field&, const Field&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Field& f) {
    return out << f.name << " (type " << f.type << ", " << f.value.size() << " bytes)";
  }
};

// The package of `raw` with `fields` behind it (in the order given), in
// stored form.
Bytes StoredPackage(const Bytes& raw, const std::vector<Field>& fields = {});

// A save cut short, as it lies on disk.  `committed` is the package the
// save started from; `written` the bytes of the new package that reached
// the file (from `copyFrom` in the field area on, the rest of it is the
// committed bytes).  The file holds the committed package's bytes, then up
// to `copyOffset` the new ones, then the copy of the committed field-area
// bytes from `copyFrom` for `copyLength`, and the trailer; its header holds
// `mark` (a save's mark when `markHeader`, else version 1).  `breakCrc`
// spoils the copy's CRC in the trailer.
struct CutSave {
  Bytes committed;       // stored
  Bytes written;         // stored, the new package as far as it reached the file
  uint64_t copyFrom = 0;
  uint64_t copyLength = 0;
  uint32_t mark = 0x80001234u;
  bool markHeader = true;
  uint32_t trailerMark = 0x80001234u;
  bool breakCrc = false;
};
Bytes CutSaveFile(const CutSave& cut, uint64_t* copyOffset = nullptr);

// The 48-byte trailer of a save's copy, stored; `copy` is the copy's stored
// bytes, whose CRC it carries.
Bytes StoredTrailer(uint64_t copyOffset, const Bytes& copy, uint64_t copyFrom, uint32_t rawSize,
                    uint32_t fieldCount, uint32_t mark);
uint32_t Crc32(const Bytes& bytes);

// Out-parameter values no call hands out: set before a call, they show
// whether the call wrote its out-parameter.
inline Item* const kSentinelItem = reinterpret_cast<Item*>(uintptr_t{0x5A5A5A50});
inline ItemFieldInfo* const kSentinelInfo = reinterpret_cast<ItemFieldInfo*>(uintptr_t{0x5A5A5A60});

// Releases an item, for owners such as ItemHandle.
struct ItemRelease {
  void operator()(Item* item) const { VyPakReleaseItem(item); }
};
// Owns an item, releases it at the end of scope, and can be moved or returned.
using ItemHandle = std::unique_ptr<Item, ItemRelease>;

// Releases the item it holds at the end of scope; pass &guard.item to the
// call that hands the item out.
struct ItemGuard {
  Item* item = nullptr;
  ItemGuard() = default;
  ItemGuard(const ItemGuard&) = delete;
  ItemGuard& operator=(const ItemGuard&) = delete;
  ~ItemGuard() { VyPakReleaseItem(item); }
};

// Every field of `item` in the order the library lists them, each value
// queried with a buffer of exactly its length; a failing call fails the test.
std::vector<Field> FieldsOf(Item* item);

}  // namespace vypak::test

#include <functional>

namespace vypak::test {

enum class Denial {
  kAll,    // the file can be neither read nor written
  kWrite,  // the file can be read but not written
};

// Runs `call` while `path` is really denied to it by the system.  On POSIX
// the file's mode allows nothing (or only reading) and, since root ignores
// modes, the call runs in a child process as an unprivileged user.  On
// Windows another handle holds the file sharing nothing, or sharing only
// reading.  Returns what `call` returned (0 to 255).
int CallDenied(const std::string& path, Denial denial, const std::function<int()>& call);

#if !defined(_WIN32)
// Ends a forked child with `status` at once, as _exit does; in a coverage
// build it exits in full instead, so that its counters are written.
[[noreturn]] void ExitChild(int status);
#endif

}  // namespace vypak::test

namespace vypak::test {

// A shared lock on the byte at `offset` of the file at `path`, taken through
// a handle that may only read, as a reader of a shared store takes it (a
// lock of the open file on Linux, LockFileEx on Windows); let go by Release
// or at the end of scope.  A lock that cannot be had fails the test.
class ReadLock {
 public:
  ReadLock(const std::string& path, uint64_t offset);
  ~ReadLock() { Release(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  void Release();

 private:
  intptr_t handle_ = -1;
  uint64_t offset_;
};

}  // namespace vypak::test
