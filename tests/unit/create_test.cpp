// Creating packages from files and from memory, on real files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "test_support.h"
#include "vypak.h"

namespace {

using namespace vypak::test;
namespace fs = std::filesystem;

// Counts the fields the library reports for an item. The count starts at 0xFFFFFFFF so that a call
// which returns VYPAK_OK without writing it can't pass as an item with no fields, and info starts
// null so that the free call doesn't get an uninitialised pointer.
uint32_t FieldCount(Item* item) {
  uint32_t count = 0xFFFFFFFF;
  ItemFieldInfo* info = nullptr;
  EXPECT_EQ(VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
  VyPakFreeItemFieldInfo(info);
  return count;
}

// A path of exactly `length` bytes inside `dir`.
std::string PathOfLength(const TempDir& dir, size_t length) {
  // The length of everything that stands before the file name. If that is 40 bytes, asking for 260
  // gives a name of 220 letters. The length asked for must not be below this base, because the
  // unsigned subtraction would wrap to a huge number.
  const size_t base = dir.Path("x").size() - 1;
  return dir.Path(std::string(length - base, 'p'));
}

// Uses the overload that reports through an error code, so a path the system refuses to look up,
// for example because its name is too long, counts as absent instead of throwing and ending the
// test.
bool ExistsQuietly(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Packages the bytes "abc" at `package`, from `source` (which holds them) or
// from a buffer.
VyPakStatus CreateAbc(bool fromBuffer, Item** item, const std::string& source,
                      const std::string& package) {
  // A fresh buffer for each call, because creating from a buffer complements the bytes in place.
  // The caller doesn't see that change, and source is ignored on this branch.
  Bytes data = Text("abc");
  return fromBuffer ? VyPakCreateFileFromBuffer(item, data.data(), 3, package.c_str())
                    : VyPakCreateFile(item, source.c_str(), package.c_str());
}

TEST(CreateFile, NullArgumentsChangeNothing) {
  TempDir dir;
  const std::string source = dir.Path("source");
  const std::string package = dir.Path("package");
  WriteFileBytes(source, Text("abc"));
  struct Case {
    const char* what;
    bool item;
    const char* source;
    const char* package;
  } cases[] = {
      {"no item", false, source.c_str(), package.c_str()},
      {"no source", true, nullptr, package.c_str()},
      {"no package", true, source.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    // The sentinel tells an output that was left alone from one that was set to null. Null
    // arguments must leave it alone, while the file errors tested further down set it to null.
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakCreateFile(c.item ? &item : nullptr, c.source, c.package), VYPAK_INVALID_ARG)
        << c.what;
    EXPECT_EQ(item, kSentinelItem) << c.what;
    EXPECT_FALSE(FileExists(package)) << c.what;
  }
}

TEST(CreateFileFromBuffer, NullArgumentsAndSizeZeroChangeNothing) {
  TempDir dir;
  const std::string package = dir.Path("package");
  const Bytes original = Text("abc");
  // A second copy, so that complementing this buffer in place would show against the original. The
  // cases share it, so one that changed it would make the later ones fail too.
  Bytes data = original;
  struct Case {
    const char* what;
    bool item;
    void* data;
    uint32_t size;
    const char* package;
  } cases[] = {
      {"no item", false, data.data(), 3, package.c_str()},
      {"no data", true, nullptr, 3, package.c_str()},
      {"size 0", true, data.data(), 0, package.c_str()},
      {"no package", true, data.data(), 3, nullptr},
  };
  for (const Case& c : cases) {
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakCreateFileFromBuffer(c.item ? &item : nullptr, c.data, c.size, c.package),
              VYPAK_INVALID_ARG)
        << c.what;
    EXPECT_EQ(item, kSentinelItem) << c.what;
    EXPECT_EQ(data, original) << c.what;
    EXPECT_FALSE(FileExists(package)) << c.what;
  }
}

TEST(CreatePackages, PackagePathsOf260BytesOrMoreAreRefusedBeforeAnythingIsTouched) {
  TempDir dir;
  const std::string source = dir.Path("source");
  WriteFileBytes(source, Text("abc"));
  // The first length is the smallest one refused; 259, tried after the loop, is the longest
  // accepted.
  for (size_t length : {260, 261, 300}) {
    const std::string package = PathOfLength(dir, length);
    ASSERT_EQ(package.size(), length);
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakCreateFile(&item, source.c_str(), package.c_str()), VYPAK_INVALID_ARG) << length;
    EXPECT_EQ(item, kSentinelItem) << length;
    // Refusal must come before the buffer is complemented, so the bytes have to read "abc"
    // afterwards.
    Bytes data = Text("abc");
    EXPECT_EQ(VyPakCreateFileFromBuffer(&item, data.data(), 3, package.c_str()), VYPAK_INVALID_ARG)
        << length;
    EXPECT_EQ(item, kSentinelItem) << length;
    EXPECT_EQ(data, Text("abc")) << length;
    EXPECT_FALSE(ExistsQuietly(package)) << length;
  }
  // 259 bytes leave room for the terminating zero.
  const std::string longest = PathOfLength(dir, 259);
  ItemGuard made;
  ASSERT_EQ(VyPakCreateFile(&made.item, source.c_str(), longest.c_str()), VYPAK_OK);
  // Saving has to find the package again through the path held by the item. With a shortened path
  // the save would miss this file, which would still hold the 19 bytes written at creation and not
  // match the fixture.
  ASSERT_EQ(VyPakSetItemValue(made.item, "t", 1, "hi", 2), VYPAK_OK);
  EXPECT_EQ(VyPakSaveItem(made.item), VYPAK_OK) << "the item keeps the whole path";
  EXPECT_EQ(ReadFileBytes(longest), Fixture("example94"));
}

TEST(CreatePackages, TheWorkedExampleComesOutByteForByte) {
  TempDir dir;
  const std::string source = dir.Path("abc.txt");
  WriteFileBytes(source, Text("abc"));
  for (bool fromBuffer : {false, true}) {
    // The two runs use different names because creation doesn't shorten an existing file: the
    // second run would otherwise keep the tail of the longer, saved package from the first.
    const std::string package = dir.Path(fromBuffer ? "from-buffer" : "from-file");
    ItemGuard made;
    ASSERT_EQ(CreateAbc(fromBuffer, &made.item, source, package), VYPAK_OK) << fromBuffer;
    // Before a save there are no fields in the file, just the 16-byte header and the three data
    // bytes.
    EXPECT_EQ(ReadFileBytes(package), StoredPackage(Text("abc"))) << fromBuffer;
    ASSERT_EQ(VyPakSetItemValue(made.item, "t", 1, "hi", 2), VYPAK_OK);
    ASSERT_EQ(VyPakSaveItem(made.item), VYPAK_OK);
    EXPECT_EQ(ReadFileBytes(package), Fixture("example94")) << fromBuffer;
  }
}

TEST(CreateFile, CopiesSourcesOfEverySizeInStoredForm) {
  TempDir dir;
  // Around the 32767-byte copy buffer, and 100,000 bytes (four passes).
  for (size_t size : {0, 1, 3, 32767, 32768, 65534, 100000}) {
    const std::string source = dir.Path("source");
    // One package for each size, so no run writes over the result of another. The source path is
    // reused and rewritten.
    const std::string package = dir.Path("package-" + std::to_string(size));
    // With a 32767-byte buffer, 32768 needs a second pass for a single byte, 65534 fills exactly
    // two passes, and 100000 takes three full passes and a last one of 1699 bytes.
    const Bytes raw = Pattern(size, static_cast<uint32_t>(size));
    WriteFileBytes(source, raw);
    ItemGuard made;
    ASSERT_EQ(VyPakCreateFile(&made.item, source.c_str(), package.c_str()), VYPAK_OK) << size;
    ASSERT_NE(made.item, nullptr);
    const Bytes stored = ReadFileBytes(package);
    EXPECT_EQ(stored.size(), 16 + size);
    EXPECT_EQ(stored, StoredPackage(raw)) << size;
    EXPECT_EQ(ReadFileBytes(source), raw) << size << ": the source is only read";
    EXPECT_EQ(FieldCount(made.item), 0u) << size;
    // Only the package of an empty file is too short to be recognised.
    EXPECT_EQ(VyPakIsVydepotFile(package.c_str()), size == 0 ? VYPAK_INVALID_PACKAGE : VYPAK_OK)
        << size;
  }
}

TEST(CreateFile, PackageOfAnEmptyFileIsRecognisedOnceAFieldIsSaved) {
  TempDir dir;
  const std::string source = dir.Path("empty");
  const std::string package = dir.Path("package");
  WriteFileBytes(source, {});
  ItemGuard made;
  ASSERT_EQ(VyPakCreateFile(&made.item, source.c_str(), package.c_str()), VYPAK_OK);
  // With no data and no fields, the package is the 16-byte header alone.
  EXPECT_EQ(ReadFileBytes(package), Fixture("empty16"));
  EXPECT_EQ(VyPakIsVydepotFile(package.c_str()), VYPAK_INVALID_PACKAGE);
  ASSERT_EQ(VyPakSetItemValue(made.item, "k", 3, "\x05", 1), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(made.item), VYPAK_OK);
  EXPECT_EQ(VyPakIsVydepotFile(package.c_str()), VYPAK_OK);
  // The expected file is put together in plain form and then complemented as a whole, header
  // included. The 3 passed when the field was set comes back as the last argument of PlainField.
  EXPECT_EQ(ReadFileBytes(package), Complemented(PlainHeader(0, 1) + PlainField("k", {0x05}, 3)));
}

TEST(CreateFileFromBuffer, LeavesTheCallersBufferComplemented) {
  TempDir dir;
  for (size_t size : {1, 3, 100000}) {
    const std::string package = dir.Path("package-" + std::to_string(size));
    const Bytes raw = Pattern(size, 7);
    // Keeps raw as it was, because the call turns the buffer into its stored form: 'a', 0x61,
    // becomes 0x9E. A caller who still needs the plain bytes must copy them first, or complement
    // them again.
    Bytes data = raw;
    ItemGuard made;
    ASSERT_EQ(VyPakCreateFileFromBuffer(&made.item, data.data(), static_cast<uint32_t>(size),
                                        package.c_str()),
              VYPAK_OK)
        << size;
    EXPECT_EQ(data, Complemented(raw)) << size;
    const Bytes stored = ReadFileBytes(package);
    EXPECT_EQ(stored.size(), 16 + size);
    EXPECT_EQ(stored, StoredPackage(raw)) << size;
    EXPECT_EQ(FieldCount(made.item), 0u);
  }
}

TEST(CreatePackages, WritesOverALongerFileAndLeavesItsTail) {
  TempDir dir;
  const std::string source = dir.Path("source");
  WriteFileBytes(source, Text("abc"));
  const Bytes old = Pattern(500, 3);
  for (bool fromBuffer : {false, true}) {
    const std::string package = dir.Path("package");
    WriteFileBytes(package, old);
    ItemGuard made;
    ASSERT_EQ(CreateAbc(fromBuffer, &made.item, source, package), VYPAK_OK) << fromBuffer;
    const Bytes expected = StoredPackage(Text("abc")) + Bytes(old.begin() + 19, old.end());
    EXPECT_EQ(ReadFileBytes(package), expected) << fromBuffer;
  }
}

#if !defined(_WIN32)
// A symbolic link at the path a package or a restored file is written to is
// followed: the file is written where it points, and made there when
// nothing is (a link to nothing once kept the create trying for good).  A
// link into a missing folder is a file error.
TEST(CreatePackages, WriteThroughALinkAtThePathTheyWrite) {
  const struct {
    const char* what;
    const char* target;
    bool targetExists;
    VyPakStatus status;
  } cases[] = {
      {"a link to a file", "target", true, VYPAK_OK},
      {"a link to nothing", "target", false, VYPAK_OK},
      {"a link into a missing folder", "no-such-folder/target", false, VYPAK_FILE_ERROR},
  };
  TempDir dir;
  const std::string source = dir.Path("source");
  WriteFileBytes(source, Text("abc"));
  const std::string link = dir.Path("link");
  for (const auto& c : cases) {
    const std::string target = dir.Path(c.target);
    // The package, then the file restored from it, written through the link.
    for (int how = 0; how < 3; ++how) {
      std::error_code ignored;
      fs::remove(link, ignored);
      fs::remove(target, ignored);
      if (c.targetExists) WriteFileBytes(target, Pattern(40, 7));
      fs::create_symlink(target, link);
      const std::string what = std::string(c.what) + (how == 0   ? ", from a file"
                                                      : how == 1 ? ", from a buffer"
                                                                 : ", restored");
      ItemGuard made;
      VyPakStatus status;
      Bytes expected;
      if (how < 2) {
        status = CreateAbc(how == 1, &made.item, source, link);
        expected = StoredPackage(Text("abc"));
      } else {
        ASSERT_EQ(CreateAbc(true, &made.item, source, dir.Path("package")), VYPAK_OK);
        status = VyPakUnpackageItem(made.item, link.c_str());
        expected = Text("abc");
      }
      EXPECT_EQ(status, c.status) << what;
      EXPECT_TRUE(fs::is_symlink(link)) << what;
      if (c.status == VYPAK_OK) {
        Bytes written = ReadFileBytes(target);
        if (c.targetExists && how < 2) written.resize(expected.size());  // a create leaves the old tail
        EXPECT_EQ(written, expected) << what;
      }
    }
  }
}
#endif

TEST(CreateFile, MissingOrUnreadableSourceIsAFileErrorAndCreatesNoPackage) {
  TempDir dir;
  const std::string package = dir.Path("package");
  Item* item = kSentinelItem;
  // Unlike a null argument, a source that can't be opened sets the output to null.
  EXPECT_EQ(VyPakCreateFile(&item, dir.Path("missing").c_str(), package.c_str()), VYPAK_FILE_ERROR);
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(FileExists(package));

  const std::string locked = dir.Path("locked");
  WriteFileBytes(locked, Text("abc"));
  // The callback folds both results into one number: the bare status if the output is null, or 100
  // more if it isn't. One comparison with VYPAK_FILE_ERROR then checks both.
  const int denied = CallDenied(locked, Denial::kAll, [&] {
    Item* inner = kSentinelItem;
    const VyPakStatus status = VyPakCreateFile(&inner, locked.c_str(), package.c_str());
    return status + (inner == nullptr ? 0 : 100);
  });
  EXPECT_EQ(denied, VYPAK_FILE_ERROR);
  EXPECT_FALSE(FileExists(package));

  // A folder cannot be opened (Windows) or read (POSIX) as a file.
  item = kSentinelItem;
  // The output was put back to the sentinel first, since the earlier call left it null and the
  // check below would otherwise prove nothing.
  EXPECT_EQ(VyPakCreateFile(&item, dir.Root().string().c_str(), package.c_str()), VYPAK_FILE_ERROR);
  EXPECT_EQ(item, nullptr);
}

TEST(CreatePackages, PackageThatCannotBeCreatedGivesItsStatusAndLeavesTheBuffer) {
  TempDir dir;
  const std::string source = dir.Path("source");
  WriteFileBytes(source, Text("abc"));
  // The parent folder is absent, and creation is expected to fail rather than make it.
  const std::string inMissingFolder = dir.Path("no-such-folder/package");
  const std::string readOnly = dir.Path("read-only");
  const Bytes old = Text("an older file that may not be written");
  WriteFileBytes(readOnly, old);

  // The result adds 100 when *item is not null and 50 when the buffer changed.
  auto fromFile = [&](const std::string& package) {
    Item* item = kSentinelItem;
    const VyPakStatus status = VyPakCreateFile(&item, source.c_str(), package.c_str());
    return status + (item == nullptr ? 0 : 100);
  };
  auto fromBuffer = [&](const std::string& package) {
    Item* item = kSentinelItem;
    // The package must be opened before the buffer is complemented; in the other order a failed
    // call would leave the caller with altered data.
    Bytes data = Text("abc");
    const VyPakStatus status = VyPakCreateFileFromBuffer(&item, data.data(), 3, package.c_str());
    return status + (item == nullptr ? 0 : 100) + (data == Text("abc") ? 0 : 50);
  };
  EXPECT_EQ(fromFile(inMissingFolder), VYPAK_FILE_ERROR);
  EXPECT_EQ(fromBuffer(inMissingFolder), VYPAK_FILE_ERROR);
  // A package that exists but refuses writing gives VYPAK_ACCESS_ERROR, whereas one in a missing
  // folder gives VYPAK_FILE_ERROR.
  EXPECT_EQ(CallDenied(readOnly, Denial::kWrite, [&] { return fromFile(readOnly); }), VYPAK_ACCESS_ERROR);
  EXPECT_EQ(CallDenied(readOnly, Denial::kWrite, [&] { return fromBuffer(readOnly); }), VYPAK_ACCESS_ERROR);
  EXPECT_EQ(ReadFileBytes(readOnly), old);
}

TEST(CreateFile, SourceAndPackageNamingOneFileAreRefused) {
  TempDir dir;
  fs::create_directories(dir.Root() / "sub");
  const std::string source = (dir.Root() / "sub" / "file").string();
  const std::string link = dir.Path("link");
  const Bytes raw = Pattern(1000, 9);
  WriteFileBytes(source, raw);
  // A hard link is a different path to the same file, so even comparing cleaned-up paths wouldn't
  // catch it. The files themselves have to be compared.
  fs::create_hard_link(source, link);
  struct Case {
    const char* what;
    std::string package;
  } cases[] = {
      {"the same string", source},
      {"another spelling", (dir.Root() / "sub" / "." / "file").string()},
      {"through the parent", (dir.Root() / "sub" / ".." / "sub" / "file").string()},
      {"a hard link", link},
  };
  for (const Case& c : cases) {
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakCreateFile(&item, source.c_str(), c.package.c_str()), VYPAK_INVALID_ARG)
        << c.what;
    // This refusal sets the output to null, although null arguments and overlong paths give the
    // same status and leave it alone.
    EXPECT_EQ(item, nullptr) << c.what;
    // Writing the package here would put its 16-byte header over the start of the data being
    // copied.
    EXPECT_EQ(ReadFileBytes(source), raw) << c.what;
  }
}

TEST(CreateFile, SourceOf4GiBOrMoreIsRefusedBeforeThePackageIsOpened) {
  TempDir dir;
  const std::string source = dir.Path("huge");
  const std::string package = dir.Path("package");
  WriteFileBytes(source, {});
  std::error_code error;
  // The size is one byte past 4 GiB because, cut to 32 bits, it would become 1 and look like an
  // acceptable source. The shift is done in 64 bits, as it would overflow an int.
  fs::resize_file(source, (uint64_t{1} << 32) + 1, error);  // sparse: takes no space
  if (error) GTEST_SKIP() << "no sparse 4 GiB file here: " << error.message();
  Item* item = kSentinelItem;
  EXPECT_EQ(VyPakCreateFile(&item, source.c_str(), package.c_str()), VYPAK_ACCESS_ERROR);
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(FileExists(package));
}

TEST(CreateFile, SourceThatGrowsMeanwhileIsCopiedUpToItsSizeWhenOpened) {
  TempDir dir;
  const std::string source = dir.Path("growing");
  const std::string package = dir.Path("package");
  WriteFileBytes(source, Pattern(1 << 20, 5));
  std::atomic<bool> done{false};
  std::thread appender([&] {
    // Append mode leaves the bytes already in the file unchanged, which is what allows the copy to
    // be compared with the start of the grown file later.
    std::ofstream out(source, std::ios::binary | std::ios::app);
    const Bytes chunk = Pattern(4096, 6);
    while (!done) {
      out.write(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::streamsize>(chunk.size()));
      // Pushes each 4096-byte chunk out of the stream's buffer, so the file really grows while the
      // copy runs.
      out.flush();
    }
  });
  ItemGuard made;
  // The status is kept and asserted after the join. An assertion that failed earlier would return
  // from the test with the thread still joinable, and its destructor would end the whole program.
  const VyPakStatus status = VyPakCreateFile(&made.item, source.c_str(), package.c_str());
  done = true;
  appender.join();
  ASSERT_EQ(status, VYPAK_OK);
  // Whenever the size was taken, the package holds exactly that many bytes,
  // and they are the source's first bytes.
  const Bytes stored = ReadFileBytes(package);
  const Bytes header = Complemented(Bytes(stored.begin(), stored.begin() + 16));
  // The data size lies in header bytes 8 to 11, lowest byte first: 00 00 10 00 gives 16 << 16 =
  // 1048576. The top byte is widened to unsigned before its shift, so a value of 0x80 or more
  // doesn't run into the sign bit of an int.
  const uint32_t rawSize =
      header[8] | header[9] << 8 | header[10] << 16 | uint32_t{header[11]} << 24;
  // Just a lower bound, since the appender may have added chunks before the source was opened.
  EXPECT_GE(rawSize, 1u << 20);
  ASSERT_EQ(stored.size(), 16 + uint64_t{rawSize});
  const Bytes grown = ReadFileBytes(source);
  // Must hold before the next line, which takes an iterator rawSize bytes into the grown data.
  ASSERT_GE(grown.size(), rawSize);
  EXPECT_EQ(stored, StoredPackage(Bytes(grown.begin(), grown.begin() + rawSize)));
}

}  // namespace
