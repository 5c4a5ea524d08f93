// Restoring the packaged file to a path (VyPakUnpackageItem) and into the
// caller's memory (VyPakGetRawFileHere), on real files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vypak.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

using namespace vypak::test;

// Packages `raw` at `package` through a source file beside it.
ItemHandle Package(const TempDir& dir, const Bytes& raw, const std::string& package) {
  const std::string source = dir.Path("source");
  WriteFileBytes(source, raw);
  Item* item = nullptr;
  // EXPECT, not ASSERT, because ASSERT needs a function that returns void. A failed create is
  // recorded and the helper still returns, so callers check the handle before they use the item.
  EXPECT_EQ(VyPakCreateFile(&item, source.c_str(), package.c_str()), VYPAK_OK);
  return ItemHandle(item);
}

// The value is saved as type 1, a text, which the library stores with one zero byte more than is
// passed here; PlainField gets the same type for the expected bytes.
const Bytes kFieldValue = Text("C:\\quarantine\\x.exe");

// Sets and saves one text field, so that a field area follows the raw file.
void SaveField(Item* item) {
  // A failed ASSERT leaves only this helper: the save is skipped, but the calling test goes on.
  ASSERT_EQ(VyPakSetItemValue(item, "origin", 1, kFieldValue.data(),
                              static_cast<uint32_t>(kFieldValue.size())),
            VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item), VYPAK_OK);
}

ItemHandle Open(const std::string& package) {
  Item* item = nullptr;
  EXPECT_EQ(VyPakOpenItem(package.c_str(), &item), VYPAK_OK);
  return ItemHandle(item);
}

// Reads `capacity` bytes of the raw file into a buffer one byte larger (so
// that its data is never null); the extra byte tells whether the call wrote
// beyond the capacity.
VyPakStatus GetRaw(Item* item, uint32_t capacity, Bytes* out) {
  // The capacity is widened before the 1 is added, so that 0xFFFFFFFF cannot wrap to an empty
  // buffer. The 0xA5 fill marks bytes that the call did not write.
  Bytes buffer(size_t{capacity} + 1, 0xA5);
  uint32_t length = capacity;
  const VyPakStatus status = VyPakGetRawFileHere(item, buffer.data(), &length);
  // This holds for failures too, except for a capacity below the raw size, where the library
  // replaces the length. Callers therefore pass at least the size of the raw file.
  EXPECT_EQ(length, capacity) << "the capacity is left as the caller set it";
  EXPECT_EQ(buffer.back(), 0xA5) << "nothing is written beyond the capacity";
  // Without the guard byte the result has exactly `capacity` bytes, and those the call left alone
  // are still 0xA5 for the caller to compare.
  buffer.pop_back();
  *out = buffer;
  return status;
}

// A caller's buffer of 2 GiB or more: address space reserved without
// backing, so only the pages that the library writes take memory.
class HugeBuffer {
 public:
  // A failed reservation is not reported here; data() stays null and the test has to check it
  // before use.
  explicit HugeBuffer(uint64_t size) : size_(size) {
#if defined(_WIN32)
    // Where size_t has 32 bits, a larger size would be cut by the cast and give a buffer that is
    // too small; data_ stays null instead.
    if (size <= SIZE_MAX) {
      data_ = static_cast<uint8_t*>(
          VirtualAlloc(nullptr, static_cast<size_t>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }
#else
    // Anonymous pages read as zero until written, which the test of large capacities relies on to
    // see that bytes past the package's end stay untouched.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    // mmap reports failure as MAP_FAILED, not as null; turning it into null gives both platforms
    // the same check.
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#if defined(MADV_HUGEPAGE)
    // Fewer page faults when a call does fill it.
    if (data_ != nullptr) ::madvise(data_, size, MADV_HUGEPAGE);
#endif
#endif
  }
  ~HugeBuffer() {
    if (data_ == nullptr) return;
#if defined(_WIN32)
    // MEM_RELEASE frees the whole reservation and requires a size of 0, whereas munmap needs the
    // full size, which is why size_ is kept.
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    ::munmap(data_, size_);
#endif
  }
  // The destructor frees the mapping, so a copy would free the same address range twice.
  HugeBuffer(const HugeBuffer&) = delete;
  HugeBuffer& operator=(const HugeBuffer&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_;
};

// The ways build on each other: everything but kCreated saves a field, and kReopened then also
// replaces the item by one opened from the saved file.
enum class Via { kCreated, kCreatedAndSaved, kReopened };

TEST(Extract, RestoresThePackagedFileWhole) {
  // The library copies in passes of 32767 bytes, so the sizes lie just below, at and just above
  // one pass. 100000 takes three whole passes and 1699 bytes, and 3 MiB + 5 takes 96 passes and
  // 101 bytes.
  const size_t sizes[] = {0, 1, 32766, 32767, 32768, 100000, 3 * 1024 * 1024 + 5};
  const struct {
    const char* what;
    Via via;
  } ways[] = {
      {"item from creation", Via::kCreated},
      {"fields saved behind the raw file", Via::kCreatedAndSaved},
      {"item opened from the saved package", Via::kReopened},
  };
  TempDir dir;
  for (const size_t size : sizes) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + way.what);
      const Bytes raw = Pattern(size, static_cast<uint32_t>(size) + 7);
      const std::string package = dir.Path("package");
      // Each round starts without the package of the round before; removing a file that does not
      // exist is no error, so the first round passes here too.
      std::filesystem::remove(package);
      ItemHandle item = Package(dir, raw, package);
      ASSERT_TRUE(item);
      if (way.via != Via::kCreated) SaveField(item.get());
      if (way.via == Via::kReopened) item = Open(package);
      ASSERT_TRUE(item);
      // Taken after the save and the reopening, so that the comparison at the end covers the two
      // restoring calls alone.
      const Bytes before = ReadFileBytes(package);

      const std::string destination = dir.Path("restored");
      std::filesystem::remove(destination);
      EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_OK);
      EXPECT_EQ(ReadFileBytes(destination), raw);

      Bytes got;
      // For the empty raw file the capacity is 0 and the call still succeeds, since 0 bytes are
      // enough; only a capacity below the raw size is too small.
      EXPECT_EQ(GetRaw(item.get(), static_cast<uint32_t>(size), &got), VYPAK_OK);
      EXPECT_EQ(got, raw);
      EXPECT_EQ(ReadFileBytes(package), before) << "the package is only read";
    }
  }
}

TEST(GetRawFileHere, LengthZeroLearnsTheSizeThenTheBufferGetsTheBytes) {
  TempDir dir;
  const Bytes raw = Pattern(70000);
  ItemHandle item = Package(dir, raw, dir.Path("p"));
  ASSERT_TRUE(item);

  // With a capacity of 0 the null buffer is accepted, because the size check answers before the
  // buffer is looked at.
  uint32_t length = 0;
  EXPECT_EQ(VyPakGetRawFileHere(item.get(), nullptr, &length), VYPAK_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 70000u);

  length = 69999;
  Bytes buffer(70000, 0xA5);
  EXPECT_EQ(VyPakGetRawFileHere(item.get(), buffer.data(), &length), VYPAK_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 70000u);
  EXPECT_EQ(buffer, Bytes(70000, 0xA5)) << "a too-small buffer is not written";

  // `length` still holds the 70000 that the failed call stored, so the retry needs no new
  // assignment.
  EXPECT_EQ(VyPakGetRawFileHere(item.get(), buffer.data(), &length), VYPAK_OK);
  EXPECT_EQ(length, 70000u);
  EXPECT_EQ(buffer, raw);
}

TEST(GetRawFileHere, NullArguments) {
  TempDir dir;
  ItemHandle item = Package(dir, Pattern(10), dir.Path("p"));
  ASSERT_TRUE(item);
  Bytes buffer(10);
  uint32_t length = 10;
  EXPECT_EQ(VyPakGetRawFileHere(nullptr, buffer.data(), &length), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakGetRawFileHere(item.get(), buffer.data(), nullptr), VYPAK_INVALID_ARG);
  // Null is refused here because the capacity of 10 is enough for the raw file; the same null with
  // a length of 0 would ask for the size.
  EXPECT_EQ(VyPakGetRawFileHere(item.get(), nullptr, &length), VYPAK_INVALID_ARG);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(VyPakUnpackageItem(nullptr, dir.Path("d").c_str()), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakUnpackageItem(item.get(), nullptr), VYPAK_INVALID_ARG);
  EXPECT_FALSE(FileExists(dir.Path("d")));
}

TEST(GetRawFileHere, CapacityBeyondTheRawFileGetsThePlainFieldArea) {
  TempDir dir;
  const Bytes raw = Pattern(500);
  ItemHandle item = Package(dir, raw, dir.Path("p"));
  ASSERT_TRUE(item);
  SaveField(item.get());
  const Bytes field = PlainField("origin", kFieldValue, 1);

  Bytes got;
  // 573 bytes end the read inside the field: 500 of raw file and the 73-byte record that precedes
  // the field's value. The area arrives plain, although the package stores it complemented.
  EXPECT_EQ(GetRaw(item.get(), 500 + 73, &got), VYPAK_OK);
  EXPECT_EQ(got, raw + Bytes(field.begin(), field.begin() + 73));

  // Past the end of the package the caller's bytes stay as they were.
  const auto capacity = static_cast<uint32_t>(500 + field.size() + 100);
  EXPECT_EQ(GetRaw(item.get(), capacity, &got), VYPAK_OK);
  EXPECT_EQ(got, raw + field + Bytes(100, 0xA5));
}

TEST(Extract, PackageDeletedAfterOpeningFailsAndCreatesNoDestination) {
  TempDir dir;
  const std::string package = dir.Path("p");
  ItemHandle item = Package(dir, Pattern(100), package);
  ASSERT_TRUE(item);
  SaveField(item.get());
  item = Open(package);
  ASSERT_TRUE(item);
  // On POSIX a file that is still open can be read after its removal, so the failures below rest
  // on the item opening the package by its path at each call.
  std::filesystem::remove(package);

  const std::string destination = dir.Path("restored");
  EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_FILE_ERROR);
  // The package has to be opened before the destination is created; in the other order an empty
  // file would be left behind.
  EXPECT_FALSE(FileExists(destination));
  Bytes got;
  EXPECT_EQ(GetRaw(item.get(), 100, &got), VYPAK_FILE_ERROR);
}

TEST(UnpackageItem, DestinationFailures) {
  TempDir dir;
  ItemHandle item = Package(dir, Pattern(100), dir.Path("p"));
  ASSERT_TRUE(item);

  EXPECT_EQ(VyPakUnpackageItem(item.get(), dir.Path("no-such-folder/restored").c_str()),
            VYPAK_FILE_ERROR);

  // Refused for access: the file itself, or (POSIX) the folder it goes in.
  const std::string locked = dir.Path("locked");
  WriteFileBytes(locked, Text("old"));
  EXPECT_EQ(CallDenied(locked, Denial::kAll,
                       [&] { return VyPakUnpackageItem(item.get(), locked.c_str()); }),
            VYPAK_ACCESS_ERROR);
  // A refused destination keeps its old contents: it is neither cut nor partly written.
  EXPECT_EQ(ReadFileBytes(locked), Text("old"));
#if !defined(_WIN32)
  const std::string folder = dir.Path("read-only-folder");
  std::filesystem::create_directory(folder);
  const std::string inside = folder + "/restored";
  EXPECT_EQ(CallDenied(folder, Denial::kWrite,
                       [&] { return VyPakUnpackageItem(item.get(), inside.c_str()); }),
            VYPAK_ACCESS_ERROR);
  EXPECT_FALSE(FileExists(inside));
#endif
}

TEST(UnpackageItem, FullDeviceIsDiskFull) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no always-full device";
#else
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  ItemHandle item = Package(dir, Pattern(100), dir.Path("p"));
  ASSERT_TRUE(item);
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error comes from the
  // copy and not from opening the destination.
  EXPECT_EQ(VyPakUnpackageItem(item.get(), "/dev/full"), VYPAK_DISK_FULL);
#endif
}

TEST(UnpackageItem, ExistingDestinationEndsUpEqualToThePackagedFile) {
  const struct {
    const char* what;
    size_t oldSize;
  } cases[] = {
      {"shorter", 10},
      {"same size", 1000},
      {"longer", 70000},
  };
  TempDir dir;
  const Bytes raw = Pattern(1000);
  ItemHandle item = Package(dir, raw, dir.Path("p"));
  ASSERT_TRUE(item);
  for (const auto& c : cases) {
    const std::string destination = dir.Path("restored");
    // The old file has a seed of its own, because with the bytes of `raw` the same-size case would
    // pass without a write. In the longer case the 69000 bytes behind the new end have to go.
    WriteFileBytes(destination, Pattern(c.oldSize, 99));
    EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_OK) << c.what;
    EXPECT_EQ(ReadFileBytes(destination), raw) << c.what;
  }
}

TEST(Extract, PackageEndingInsideTheRawFileIsDamaged) {
  TempDir dir;
  const std::string package = dir.Path("p");
  const Bytes raw = Pattern(100000);
  ItemHandle item = Package(dir, raw, package);
  ASSERT_TRUE(item);
  // Only 50,000 bytes of the raw file remain: one whole pass, then too few.
  std::filesystem::resize_file(package, 16 + 50000);

  // A failed copy leaves what it wrote, and the old tail is not cut.
  const std::string destination = dir.Path("restored");
  // Twice as long as the raw file, so that a cut to 100000 bytes would show as well as a cut to
  // the bytes copied.
  const Bytes old = Pattern(200000, 5);
  WriteFileBytes(destination, old);
  EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_INVALID_PACKAGE);
  // The first pass writes 32767 bytes. Of the second only 50000 - 32767 = 17233 are left in the
  // package, and that short pass is not written at all, so the old bytes continue from 32767.
  Bytes expected(raw.begin(), raw.begin() + 32767);
  expected.insert(expected.end(), old.begin() + 32767, old.end());
  EXPECT_EQ(ReadFileBytes(destination), expected);

  Bytes got;
  EXPECT_EQ(GetRaw(item.get(), 100000, &got), VYPAK_INVALID_PACKAGE);
  // A capacity beyond the raw size allows a read to end early, but only in the field area; the raw
  // file itself must still be complete.
  EXPECT_EQ(GetRaw(item.get(), 200000, &got), VYPAK_INVALID_PACKAGE);

  // A package cut right after its header delivers nothing at all.
  std::filesystem::resize_file(package, 16);
  EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_INVALID_PACKAGE);
  EXPECT_EQ(GetRaw(item.get(), 100000, &got), VYPAK_INVALID_PACKAGE);
}

TEST(UnpackageItem, DestinationThatIsThePackageIsRefused) {
  TempDir dir;
  const std::string package = dir.Path("p");
  ItemHandle item = Package(dir, Pattern(1000), package);
  ASSERT_TRUE(item);
  SaveField(item.get());
  const std::string link = dir.Path("link");
  // A hard link is the same file under an unrelated name, so comparing paths, even normalized
  // ones, would not recognize it.
  std::filesystem::create_hard_link(package, link);
  const Bytes before = ReadFileBytes(package);

  std::vector<std::string> spellings = {
      package,
      (dir.Root() / "." / "p").string(),
      link,
  };
#if !defined(_WIN32)
  std::filesystem::create_symlink(package, dir.Path("symlink"));
  spellings.push_back(dir.Path("symlink"));
#endif
  for (const std::string& destination : spellings) {
    // The refusal has to come before the destination is opened for writing, or the package would
    // be damaged by its own restoration.
    EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_INVALID_ARG)
        << destination;
    EXPECT_EQ(ReadFileBytes(package), before) << destination;
  }
}

TEST(GetRawFileHere, CapacityOfTwoGiBOrMoreIsReadWhole) {
  TempDir dir;
  const Bytes raw = Pattern(1000);
  ItemHandle item = Package(dir, raw, dir.Path("p"));
  ASSERT_TRUE(item);
  SaveField(item.get());
  const Bytes expected = raw + PlainField("origin", kFieldValue, 1);

  // Each of these is negative when taken as a signed 32-bit number: the first that does not fit,
  // one 100 bytes larger, and the largest length, which would become -1.
  const uint32_t capacities[] = {0x80000000u, 0x80000064u, 0xFFFFFFFFu};
  for (const uint32_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    HugeBuffer buffer(capacity);
    if (buffer.data() == nullptr) GTEST_SKIP() << "no address space for a 2 GiB buffer";
    uint32_t length = capacity;
    EXPECT_EQ(VyPakGetRawFileHere(item.get(), buffer.data(), &length), VYPAK_OK);
    EXPECT_EQ(length, capacity);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + expected.size()), expected);
    // Only one window of 4096 bytes is compared, since reading the whole buffer would touch
    // gigabytes of pages.
    EXPECT_EQ(Bytes(buffer.data() + expected.size(), buffer.data() + expected.size() + 4096),
              Bytes(4096, 0))
        << "bytes past the end of the package are not touched";
  }
}

// Bytes of `file` at `offset`.
Bytes ReadAt(const std::string& file, uint64_t offset, size_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Bytes out(size);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  // A short read or a failed seek gives an empty result, which cannot equal the non-empty bytes
  // that the callers expect.
  if (!in) out.clear();
  return out;
}

TEST(Extract, RawFileBeyondTwoGiBFromASparsePackage) {
#if defined(_WIN32) && !defined(_WIN64)
  GTEST_SKIP() << "a 2 GiB buffer does not fit a 32-bit address space";
#else
  // 2147483653 bytes: too many for a signed 32-bit size, but within the uint32_t that the header
  // and the length parameter use.
  constexpr uint64_t kRaw = (uint64_t{1} << 31) + 5;
  TempDir dir;
  const std::string package = dir.Path("huge");
  WriteFileBytes(package, Complemented(PlainHeader(static_cast<uint32_t>(kRaw), 0)));
  // The raw file area is a hole, 0x00 on disk, so the raw file reads as 0xFF;
  // marks at a pass and a piece boundary and at the end (which straddles
  // 2 GiB) catch bytes that land at the wrong offset.
  std::filesystem::resize_file(package, 16 + kRaw);
  // Each mark is 8 bytes long. The one at 32760 has its last byte in the second pass, the third
  // has four bytes on each side of 1 GiB, and the last has three below 2 GiB and five above.
  const uint64_t marks[] = {0, 32760, (uint64_t{1} << 30) - 4, kRaw - 8};
  {
    // in together with out opens the file without truncating it, which keeps the header and the
    // hole. The block closes the stream, and so flushes the marks, before the package is opened.
    std::fstream out(package, std::ios::binary | std::ios::in | std::ios::out);
    for (const uint64_t at : marks) {
      // The offset is also the seed, so a mark that lands in another mark's place is noticed. Raw
      // offset `at` lies at 16 + at in the package, behind the header.
      const Bytes stored = Complemented(Pattern(8, static_cast<uint32_t>(at)));
      out.seekp(static_cast<std::streamoff>(16 + at));
      out.write(reinterpret_cast<const char*>(stored.data()), 8);
    }
    ASSERT_TRUE(out.good());
  }
  const uint64_t holes[] = {12345, (uint64_t{1} << 30) + 777, (uint64_t{1} << 31) - 100};

  ItemHandle item = Open(package);
  ASSERT_TRUE(item);

  const std::string destination = dir.Path("restored");
  EXPECT_EQ(VyPakUnpackageItem(item.get(), destination.c_str()), VYPAK_OK);
  EXPECT_EQ(std::filesystem::file_size(destination), kRaw);
  for (const uint64_t at : marks) {
    EXPECT_EQ(ReadAt(destination, at, 8), Pattern(8, static_cast<uint32_t>(at))) << at;
  }
  for (const uint64_t at : holes) EXPECT_EQ(ReadAt(destination, at, 4), Bytes(4, 0xFF)) << at;
  // The restored file is full of 0xFF and so takes its 2 GiB on disk; it is not needed for the
  // second half.
  std::filesystem::remove(destination);

  HugeBuffer buffer(kRaw);
  if (buffer.data() == nullptr) GTEST_SKIP() << "no address space for a 2 GiB buffer";
  auto length = static_cast<uint32_t>(kRaw);
  EXPECT_EQ(VyPakGetRawFileHere(item.get(), buffer.data(), &length), VYPAK_OK);
  for (const uint64_t at : marks) {
    EXPECT_EQ(Bytes(buffer.data() + at, buffer.data() + at + 8),
              Pattern(8, static_cast<uint32_t>(at)))
        << at;
  }
  for (const uint64_t at : holes) {
    EXPECT_EQ(Bytes(buffer.data() + at, buffer.data() + at + 4), Bytes(4, 0xFF)) << at;
  }
#endif
}

}  // namespace
