// Bad input across the whole interface, as tables: every combination of
// null arguments, names and values at and past their limits, paths at the
// length limit, paths that are folders, FIFOs or in missing folders, and
// packages whose sizes and counts lie.  Each gets a clear status; nothing
// crashes or hangs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "vypak.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vypak {
namespace {

using test::Bytes;
using test::Complemented;
using test::kSentinelInfo;
using test::kSentinelItem;
using test::TempDir;
using test::operator+;

// Preset in a count before a call; finding it unchanged afterwards shows that the call did not
// write there.
constexpr uint32_t kSentinelLength = 0xC0FFEE;

// An item over a small package with one field "f" (type 1, "value").
class BadInput : public ::testing::Test {
 protected:
  // Leaves a saved package with 9 raw bytes and a 5-byte field, figures that the null-argument
  // table checks by number. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    pkg_ = dir_.Path("pkg");
    Bytes raw = test::Text("raw bytes");
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item_, raw.data(), static_cast<uint32_t>(raw.size()),
                                        pkg_.c_str()),
              VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item_, "f", 1, "value", 5), VYPAK_OK);
    ASSERT_EQ(VyPakSaveItem(item_), VYPAK_OK);
  }
  // Also runs when SetUp stopped early; item_ may then be null, which the release call is expected
  // to accept.
  void TearDown() override { VyPakReleaseItem(item_); }

  // Destroyed with the fixture, after TearDown, so the item is released before its folder is
  // removed.
  TempDir dir_;
  std::string pkg_;
  Item* item_ = nullptr;
};

// Every export with pointer arguments, called with each subset of them
// null: the status, and out-parameters left as the caller set them.
TEST_F(BadInput, EveryCombinationOfNullArguments) {
  const std::string src = dir_.Path("src");
  test::WriteFileBytes(src, test::Text("source"));
  const std::string dst = dir_.Path("dst");
  Bytes data = test::Text("data");
  // Kept for comparison, because a refused create must leave the caller's buffer as it was.
  const Bytes dataBefore = data;
  uint8_t buffer[64] = {};

  struct Export {
    const char* name;
    // The mask runs over bits 0 to pointers - 1, and bit 0 stands for the first pointer argument
    // in the order of the call.
    int pointers;  // how many pointer arguments the mask covers
    // Runs the export with the pointers whose bit is set in `nulls` null;
    // returns the status and whether the out-parameters were left alone.
    std::function<VyPakStatus(unsigned nulls, bool* untouched)> call;
    // The status for `nulls`: 4 unless the export accepts that null.
    std::function<VyPakStatus(unsigned nulls)> expected;
  };
  auto invalid = [](unsigned) { return VYPAK_INVALID_ARG; };
  // Each entry turns its mask into arguments: for CreateFile, nulls 5 (binary 101) passes a null
  // out-parameter and a null destination but a real source. A new export needs its pointer count,
  // its call and its expected status to agree on the bit order.
  const Export exports[] = {
      {"IsVydepotFile", 1,
       [&](unsigned n, bool* u) {
         *u = true;
         return VyPakIsVydepotFile(n & 1 ? nullptr : pkg_.c_str());
       },
       invalid},
      {"IsVydepotHeaderBuffer", 1,
       [&](unsigned n, bool* u) {
         *u = true;
         return VyPakIsVydepotHeaderBuffer(n & 1 ? nullptr : buffer, 16);
       },
       [](unsigned) { return VyPakStatus{1}; }},
      {"CreateFile", 3,
       [&](unsigned n, bool* u) {
         // The sentinel shows a write even if the call stored null. Checking that dst does not
         // exist as well shows that the arguments are refused before a package is created.
         Item* out = kSentinelItem;
         const VyPakStatus s = VyPakCreateFile(n & 1 ? nullptr : &out, n & 2 ? nullptr : src.c_str(),
                                               n & 4 ? nullptr : dst.c_str());
         *u = out == kSentinelItem && !test::FileExists(dst);
         return s;
       },
       invalid},
      {"CreateFileFromBuffer", 3,
       [&](unsigned n, bool* u) {
         Item* out = kSentinelItem;
         const VyPakStatus s =
             VyPakCreateFileFromBuffer(n & 1 ? nullptr : &out, n & 2 ? nullptr : data.data(), 4,
                                       n & 4 ? nullptr : dst.c_str());
         *u = out == kSentinelItem && data == dataBefore && !test::FileExists(dst);
         return s;
       },
       invalid},
      {"CreateFileFromBuffer with size 0", 3,
       [&](unsigned n, bool* u) {
         // Size 0 does not excuse a null data pointer: the status and the untouched checks are the
         // same as for size 4.
         Item* out = kSentinelItem;
         const VyPakStatus s =
             VyPakCreateFileFromBuffer(n & 1 ? nullptr : &out, n & 2 ? nullptr : data.data(), 0,
                                       n & 4 ? nullptr : dst.c_str());
         *u = out == kSentinelItem && data == dataBefore && !test::FileExists(dst);
         return s;
       },
       invalid},
      {"OpenItem", 2,
       [&](unsigned n, bool* u) {
         Item* out = kSentinelItem;
         const VyPakStatus s = VyPakOpenItem(n & 1 ? nullptr : pkg_.c_str(), n & 2 ? nullptr : &out);
         *u = out == kSentinelItem;
         return s;
       },
       invalid},
      {"SaveItem", 1,
       [&](unsigned, bool* u) {
         *u = true;
         // With one pointer, 1 is the sole mask tried, so null is passed directly and the mask is
         // ignored.
         return VyPakSaveItem(nullptr);
       },
       invalid},
      {"ReleaseItem", 1,
       [&](unsigned, bool* u) {
         *u = true;
         return VyPakReleaseItem(nullptr);
       },
       [](unsigned) { return VYPAK_OK; }},
      {"SetItemValue", 3,
       [&](unsigned n, bool* u) {
         const VyPakStatus s = VyPakSetItemValue(n & 1 ? nullptr : item_, n & 2 ? nullptr : "g", 1,
                                                 n & 4 ? nullptr : "xyz", 3);
         // Asks the real item_ for "g" after the refused set. "No such field" shows that nothing
         // was added, even when the value was the one null argument.
         uint32_t length = 0;
         *u = VyPakQueryItemValue(item_, "g", 1, nullptr, &length) == VYPAK_NO_SUCH_FIELD;
         return s;
       },
       invalid},
      {"SetItemValue with length 0", 3,
       [&](unsigned n, bool* u) {
         // Uses the existing field "f" and a different type tag, so a refused call that still
         // changed the field would show in the query below.
         const VyPakStatus s = VyPakSetItemValue(n & 1 ? nullptr : item_, n & 2 ? nullptr : "f", 2,
                                                 n & 4 ? nullptr : "xyz", 0);
         uint32_t length = 0;
         // The field keeps its 5 bytes.
         *u = VyPakQueryItemValue(item_, "f", 1, nullptr, &length) == VYPAK_BUFFER_TOO_SMALL &&
              length == 5;
         return s;
       },
       invalid},
      {"QueryItemValue", 4,
       [&](unsigned n, bool* u) {
         // The fill byte differs from the "v" that "value" starts with, so a write to the buffer
         // shows in buffer[0]. The length must stay at 64 after a refused call.
         std::memset(buffer, 0x5A, sizeof buffer);
         uint32_t length = sizeof buffer;
         const VyPakStatus s =
             VyPakQueryItemValue(n & 1 ? nullptr : item_, n & 2 ? nullptr : "f", 1,
                                 n & 4 ? nullptr : buffer, n & 8 ? nullptr : &length);
         *u = length == sizeof buffer && (s == VYPAK_OK || buffer[0] == 0x5A);
         return s;
       },
       // A null buffer matters only where the value would be written.
       [](unsigned n) { return n == 0 ? VYPAK_OK : VYPAK_INVALID_ARG; }},
      {"QueryItemValue learning the size", 4,
       [&](unsigned n, bool* u) {
         // A capacity of 0 asks for the size. Mask 4, a null buffer alone, is expected to succeed
         // in that and set length to 5; mask 5 also lacks the item, so it gives an invalid
         // argument and length stays 0.
         uint32_t length = 0;
         const VyPakStatus s =
             VyPakQueryItemValue(n & 1 ? nullptr : item_, n & 2 ? nullptr : "f", 1,
                                 n & 4 ? nullptr : buffer, n & 8 ? nullptr : &length);
         *u = s == VYPAK_BUFFER_TOO_SMALL ? length == 5 : length == 0;
         return s;
       },
       [](unsigned n) { return (n & ~4u) == 0 ? VYPAK_BUFFER_TOO_SMALL : VYPAK_INVALID_ARG; }},
      {"GetItemFieldInfo", 3,
       [&](unsigned n, bool* u) {
         // Both out-parameters hold sentinels, so a call that fills one before it finds the other
         // null is caught.
         uint32_t count = kSentinelLength;
         ItemFieldInfo* info = kSentinelInfo;
         const VyPakStatus s = VyPakGetItemFieldInfo(n & 1 ? nullptr : item_, n & 2 ? nullptr : &count,
                                                     n & 4 ? nullptr : &info);
         *u = count == kSentinelLength && info == kSentinelInfo;
         return s;
       },
       invalid},
      {"FreeItemFieldInfo", 1,
       [&](unsigned, bool* u) {
         *u = true;
         return VyPakFreeItemFieldInfo(nullptr);
       },
       [](unsigned) { return VYPAK_OK; }},
      {"UnpackageItem", 2,
       [&](unsigned n, bool* u) {
         const VyPakStatus s =
             VyPakUnpackageItem(n & 1 ? nullptr : item_, n & 2 ? nullptr : dst.c_str());
         *u = !test::FileExists(dst);
         return s;
       },
       invalid},
      {"GetRawFileHere", 3,
       [&](unsigned n, bool* u) {
         std::memset(buffer, 0x5A, sizeof buffer);
         // Exactly the raw file's size, so a refusal comes from the null argument and not from a
         // short buffer.
         uint32_t length = 9;
         const VyPakStatus s = VyPakGetRawFileHere(n & 1 ? nullptr : item_, n & 2 ? nullptr : buffer,
                                                   n & 4 ? nullptr : &length);
         *u = length == 9 && (s == VYPAK_OK || buffer[0] == 0x5A);
         return s;
       },
       [](unsigned n) { return n == 0 ? VYPAK_OK : VYPAK_INVALID_ARG; }},
      {"GetRawFileHere learning the size", 3,
       [&](unsigned n, bool* u) {
         // Mask 2, the null buffer alone, still counts as a size query and must set length to 9;
         // the other masks must leave it at 0.
         uint32_t length = 0;
         const VyPakStatus s = VyPakGetRawFileHere(n & 1 ? nullptr : item_, n & 2 ? nullptr : buffer,
                                                   n & 4 ? nullptr : &length);
         *u = s == VYPAK_BUFFER_TOO_SMALL ? length == 9 : length == 0;
         return s;
       },
       [](unsigned n) { return (n & ~2u) == 0 ? VYPAK_BUFFER_TOO_SMALL : VYPAK_INVALID_ARG; }},
  };
  for (const Export& e : exports) {
    // Starts at 1 because mask 0 has no null argument and would be an ordinary call. With three
    // pointers it runs over 1 to 7.
    for (unsigned nulls = 1; nulls < (1u << e.pointers); ++nulls) {
      bool untouched = false;
      EXPECT_EQ(e.call(nulls, &untouched), e.expected(nulls)) << e.name << ", nulls " << nulls;
      EXPECT_TRUE(untouched) << e.name << ", nulls " << nulls << ": out-parameters changed";
      // A package left behind by one mask would make the existence check fail for the masks after
      // it. Removing a file that is not there is no error.
      std::filesystem::remove(dst);
    }
  }
}

// Names of every length around the 64-character limit: set, query, listed
// name, and a save and reopen.
TEST_F(BadInput, NamesAroundTheLimit) {
  struct Case {
    size_t length;
    // Longer names are cut and not refused: 65 and 1000 characters both end up as 64.
    size_t kept;  // characters the field is stored under
  } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 64}, {65, 64}, {1000, 64}};
  for (const Case& c : cases) {
    Item* item = nullptr;
    Bytes raw = test::Text("r");
    // The cases share one path, so each create replaces the package of the case before; the check
    // for a count of 1 would catch a field left over from it.
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item, raw.data(), 1, dir_.Path("names").c_str()), VYPAK_OK);
    const std::string name(c.length, 'n');
    // Seeding with the length gives the cases different values, so bytes left from an earlier case
    // would not match.
    const Bytes value = test::Pattern(7, static_cast<uint32_t>(c.length));
    EXPECT_EQ(VyPakSetItemValue(item, name.c_str(), 3, value.data(), 7), VYPAK_OK) << c.length;
    // The name as kept meets the same field.
    const std::string kept(c.kept, 'n');
    // Round 0 asks the item that was just set; round 1 asks the one reopened from the saved
    // package. Both must give the same answers.
    for (int round = 0; round < 2; ++round) {
      // For 1000 characters this asks once with the full name and once with its first 64, so the
      // query has to cut names the same way as the set does. Up to 64 characters the two are
      // equal.
      for (const std::string& asked : {name, kept}) {
        Bytes got(7);
        uint32_t length = 7;
        EXPECT_EQ(VyPakQueryItemValue(item, asked.c_str(), 3, got.data(), &length), VYPAK_OK)
            << c.length << " asked as " << asked.size();
        EXPECT_EQ(got, value);
      }
      uint32_t count = 0;
      ItemFieldInfo* info = nullptr;
      ASSERT_EQ(VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
      ASSERT_EQ(count, 1u);
      // The length is bounded at 64, so the comparison covers the part of the name that may be
      // kept.
      EXPECT_EQ(std::string(info[0].name, ::strnlen(info[0].name, 64)), kept) << c.length;
      VyPakFreeItemFieldInfo(info);
      // The second round reads the field back from the package.
      ASSERT_EQ(VyPakSaveItem(item), VYPAK_OK);
      // The old item is released before the open puts a new one in the same variable.
      VyPakReleaseItem(item);
      ASSERT_EQ(VyPakOpenItem(dir_.Path("names").c_str(), &item), VYPAK_OK);
    }
    // Releases the item opened at the end of the second round.
    VyPakReleaseItem(item);
  }
}

TEST_F(BadInput, ValuesOfOneByteAndOf16MiB) {
  // The second size is 16777216 bytes. It replaces the one-byte value in the same field of the
  // same package, so the second save also has to cope with strong growth.
  for (size_t size : {size_t{1}, size_t{16} << 20}) {
    const Bytes value = test::Pattern(size, 3);
    ASSERT_EQ(VyPakSetItemValue(item_, "big", 2, value.data(), static_cast<uint32_t>(size)),
              VYPAK_OK);
    ASSERT_EQ(VyPakSaveItem(item_), VYPAK_OK);
    // A second item on the same path has to take the value from the saved file, while item_ may
    // still hold it in memory.
    Item* again = nullptr;
    ASSERT_EQ(VyPakOpenItem(pkg_.c_str(), &again), VYPAK_OK);
    // Size first, then value: the query with capacity 0 sets length, and the next one passes that
    // length back as the capacity.
    uint32_t length = 0;
    EXPECT_EQ(VyPakQueryItemValue(again, "big", 2, nullptr, &length), VYPAK_BUFFER_TOO_SMALL);
    ASSERT_EQ(length, size);
    Bytes got(size);
    EXPECT_EQ(VyPakQueryItemValue(again, "big", 2, got.data(), &length), VYPAK_OK);
    // Compared as a bool so that a failure reports the size and not the contents of two long
    // vectors.
    EXPECT_TRUE(got == value) << size;
    VyPakReleaseItem(again);
  }
}

// A path of exactly `length` bytes inside `dir`, its folders created.
std::string PathOfLength(const TempDir& dir, size_t length) {
  const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string path = dir.Root().string();
  // Folders of 101 bytes, separator included, are added until at most 120 bytes remain, which
  // keeps each name well below the usual limit of 255. With a root of 30 bytes and length 260 the
  // path grows to 131, then 232. The subtraction is unsigned, so the root must be shorter than
  // `length`.
  while (length - path.size() > 120) {
    path += sep + std::string(100, 'd');
    std::filesystem::create_directory(path);
  }
  // One separator and the rest in letters: from 232 to 260 that is 1 + 27 bytes. At least two
  // bytes must remain here.
  return path + sep + std::string(length - path.size() - 1, 'f');
}

// Package paths must be shorter than 260 bytes; other paths are the file
// system's business.
TEST_F(BadInput, PathsAroundTheLengthLimit) {
  const Bytes raw = test::Text("raw");
  for (size_t length : {size_t{259}, size_t{260}, size_t{261}}) {
    // Each length gets its own folder, so a file made for one length cannot be met by the next.
    TempDir dir;
    const std::string path = PathOfLength(dir, length);
    ASSERT_EQ(path.size(), length);
    // The same expected status serves create from buffer, create from file and open: 259 is the
    // last length accepted.
    const VyPakStatus package = length < 260 ? VYPAK_OK : VYPAK_INVALID_ARG;

    // A new copy for each length, so the comparison with raw below is not affected by a call in an
    // earlier round.
    Bytes data = raw;
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakCreateFileFromBuffer(&item, data.data(), 3, path.c_str()), package) << length;
    EXPECT_EQ(test::FileExists(path), length < 260) << length;
    if (length >= 260) EXPECT_EQ(item, kSentinelItem);
    if (length >= 260) EXPECT_EQ(data, raw) << "buffer touched";
    // The sentinel is not a real item and must not reach the release call, so it is swapped for
    // null.
    VyPakReleaseItem(item == kSentinelItem ? nullptr : item);

    item = kSentinelItem;
    // At 259 the package from the call above already lies at this path, so this create has to
    // replace it. The source is itself a package and serves as plain input.
    EXPECT_EQ(VyPakCreateFile(&item, pkg_.c_str(), path.c_str()), package) << length;
    VyPakReleaseItem(item == kSentinelItem ? nullptr : item);

    item = kSentinelItem;
    // At 259 this opens the package just made; at 260 and 261 the path must be refused as an
    // argument, not reported as a missing file.
    EXPECT_EQ(VyPakOpenItem(path.c_str(), &item), package) << length;
    VyPakReleaseItem(item == kSentinelItem ? nullptr : item);

#if !defined(_WIN32)
    // Sources, files to test and destinations have no limit of their own.
    test::WriteFileBytes(path, test::Fixture("example94"));
    EXPECT_EQ(VyPakIsVydepotFile(path.c_str()), VYPAK_OK) << length;
    // Takes the fixture away so that the bytes read back below can only come from the restore.
    std::filesystem::remove(path);
    EXPECT_EQ(VyPakUnpackageItem(item_, path.c_str()), VYPAK_OK) << length;
    EXPECT_EQ(test::ReadFileBytes(path), test::Text("raw bytes"));
    item = nullptr;
    // Here the long path is the source and the package path is short, so the limit does not apply.
    EXPECT_EQ(VyPakCreateFile(&item, path.c_str(), dir.Path("p").c_str()), VYPAK_OK) << length;
    VyPakReleaseItem(item);
#endif
  }
}

// Folders, missing folders and (on POSIX) FIFOs in every place a path goes.
struct PathCase {
  const char* what;
  // Held as a function so that the call runs when RunPathCases reaches it, in table order, and not
  // while the table is being built.
  std::function<VyPakStatus()> call;
  VyPakStatus expected;
};

// Uses EXPECT, so a failed case is reported by its text and the rest still run.
void RunPathCases(const std::vector<PathCase>& cases) {
  for (const PathCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// What opening a folder as a file gives: POSIX opens it for reading and then
// fails to read; Windows refuses the open for access.
#if defined(_WIN32)
constexpr VyPakStatus kFolderToTest = VYPAK_ACCESS_ERROR;
constexpr VyPakStatus kFolderToWrite = VYPAK_ACCESS_ERROR;
#else
constexpr VyPakStatus kFolderToTest = VYPAK_INVALID_PACKAGE;
// POSIX refuses to open a folder for writing, so creating and restoring fail at the open.
constexpr VyPakStatus kFolderToWrite = VYPAK_FILE_ERROR;
#endif

TEST_F(BadInput, PathsThatAreFoldersOrInMissingFolders) {
  const std::string folder = dir_.Path("folder");
  std::filesystem::create_directory(folder);
  const std::string missing = dir_.Path("missing") + static_cast<char>(std::filesystem::path::preferred_separator) + "x";
  // Shared by the three helpers below, which release it after each call. Their table cases are all
  // expected to fail, so no real item should ever be in it.
  Item* out = nullptr;
  Bytes data = test::Text("data");
  auto create = [&](const std::string& src, const std::string& pkg) {
    const VyPakStatus s = VyPakCreateFile(&out, src.c_str(), pkg.c_str());
    VyPakReleaseItem(out);
    return s;
  };
  auto fromBuffer = [&](const std::string& pkg) {
    const VyPakStatus s = VyPakCreateFileFromBuffer(&out, data.data(), 4, pkg.c_str());
    VyPakReleaseItem(out);
    return s;
  };
  auto open = [&](const std::string& pkg) {
    const VyPakStatus s = VyPakOpenItem(pkg.c_str(), &out);
    VyPakReleaseItem(out);
    return s;
  };
  // The status depends on the call as well as on the path: testing or opening under a missing
  // folder gives an open error, while creating and restoring there give a file error.
  RunPathCases({
      {"test a folder", [&] { return VyPakIsVydepotFile(folder.c_str()); }, kFolderToTest},
      {"open a folder", [&] { return open(folder); }, kFolderToTest},
      {"package into a folder", [&] { return create(pkg_, folder); }, kFolderToWrite},
      {"buffer into a folder", [&] { return fromBuffer(folder); }, kFolderToWrite},
      {"restore onto a folder", [&] { return VyPakUnpackageItem(item_, folder.c_str()); },
       kFolderToWrite},
      {"test in a missing folder", [&] { return VyPakIsVydepotFile(missing.c_str()); },
       VYPAK_OPEN_ERROR},
      {"open in a missing folder", [&] { return open(missing); }, VYPAK_OPEN_ERROR},
      {"package from a missing folder", [&] { return create(missing, dir_.Path("p")); },
       VYPAK_FILE_ERROR},
      {"package into a missing folder", [&] { return create(pkg_, missing); }, VYPAK_FILE_ERROR},
      {"buffer into a missing folder", [&] { return fromBuffer(missing); }, VYPAK_FILE_ERROR},
      {"restore into a missing folder", [&] { return VyPakUnpackageItem(item_, missing.c_str()); },
       VYPAK_FILE_ERROR},
  });
  // A missing source must be noticed before the destination is created.
  EXPECT_FALSE(test::FileExists(dir_.Path("p"))) << "a package was made from a missing source";
  // A folder as the source: POSIX opens and sizes it, then cannot read it.
  EXPECT_EQ(create(folder, dir_.Path("q")), VYPAK_FILE_ERROR);

  // The item's own package gone with its folder.
  const std::string sub = dir_.Path("sub");
  std::filesystem::create_directory(sub);
  const std::string inner = (std::filesystem::path(sub) / "pkg").string();
  Item* item = nullptr;
  ASSERT_EQ(VyPakCreateFileFromBuffer(&item, data.data(), 4, inner.c_str()), VYPAK_OK);
  // The item stays alive while its file goes, so the calls below have to find the package missing
  // when they use it. Saving is expected to report an open error, reading and restoring a file
  // error.
  std::filesystem::remove_all(sub);
  EXPECT_EQ(VyPakSaveItem(item), VYPAK_OPEN_ERROR);
  uint8_t buffer[4];
  // The capacity equals the 4 raw bytes, so the failure cannot come from a buffer that is too
  // small.
  uint32_t length = 4;
  EXPECT_EQ(VyPakGetRawFileHere(item, buffer, &length), VYPAK_FILE_ERROR);
  EXPECT_EQ(VyPakUnpackageItem(item, dir_.Path("restored").c_str()), VYPAK_FILE_ERROR);
  VyPakReleaseItem(item);
}

#if !defined(_WIN32)
// Runs `call` in a child process that is killed if it takes longer than a
// few seconds; returns its status, or -1 if it hung.
int WithWatchdog(const std::function<VyPakStatus()>& call) {
  // The call runs in a copy of this process, so changes it makes in memory are lost to the parent,
  // while changes to files remain for later cases.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    // An exit status carries 8 bits, so only statuses from 0 to 255 come back unchanged.
    test::ExitChild(call() & 0xff);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // SIGALRM ends the child even while it is blocked in an open, and that counts as hung. Death by
  // another signal gives -2, so a crash is not mistaken for a hang.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}
#endif

// A FIFO with nobody at the other end: an open that waited for a reader or
// a writer would hang, so every call must come back.
TEST_F(BadInput, FifosNeverHang) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string out = dir_.Path("out");
  auto create = [&](const std::string& src, const std::string& pkg) {
    Item* item = nullptr;
    const VyPakStatus s = VyPakCreateFile(&item, src.c_str(), pkg.c_str());
    VyPakReleaseItem(item);
    return s;
  };
  // An item whose package has been replaced by a FIFO.
  auto onReplaced = [&](const std::function<VyPakStatus(Item*)>& call) {
    // `call` is captured by value because the parameter is gone once onReplaced returns; the
    // references captured beside it last as long as the test body.
    return [&, call] {
      Item* item = nullptr;
      const std::string p = dir_.Path("replaced");
      Bytes data = test::Text("data");
      // The previous case leaves its FIFO at this path, and creating a package on a FIFO is
      // expected to fail.
      std::filesystem::remove(p);
      // 100 and 101 mark a failed setup, so that it is not taken for the status of the call under
      // test.
      if (VyPakCreateFileFromBuffer(&item, data.data(), 4, p.c_str()) != VYPAK_OK) return 100;
      // The item keeps the path but the package behind it is gone; the FIFO made next is what the
      // call will meet there.
      std::filesystem::remove(p);
      if (::mkfifo(p.c_str(), 0666) != 0) return 101;
      const VyPakStatus s = call(item);
      VyPakReleaseItem(item);
      return s;
    };
  };
  struct Case {
    const char* what;
    std::function<VyPakStatus()> call;
    VyPakStatus expected;
  } cases[] = {
      {"test", [&] { return VyPakIsVydepotFile(fifo.c_str()); }, VYPAK_INVALID_PACKAGE},
      {"open", [&] {
         Item* item = nullptr;
         return VyPakOpenItem(fifo.c_str(), &item);
       },
       VYPAK_INVALID_PACKAGE},
      // Its size is 0, so nothing is read from it.
      {"package from", [&] { return create(fifo, out); }, VYPAK_OK},
      {"package into", [&] { return create(pkg_, fifo); }, VYPAK_FILE_ERROR},
      {"buffer into", [&] {
         Item* item = nullptr;
         Bytes data = test::Text("data");
         return VyPakCreateFileFromBuffer(&item, data.data(), 4, fifo.c_str());
       },
       VYPAK_FILE_ERROR},
      {"restore into", [&] { return VyPakUnpackageItem(item_, fifo.c_str()); }, VYPAK_FILE_ERROR},
      // Its size is 0: no raw file area to save behind.
      {"save into", onReplaced([](Item* item) { return VyPakSaveItem(item); }),
       VYPAK_INVALID_PACKAGE},
      {"restore from", onReplaced([&](Item* item) { return VyPakUnpackageItem(item, out.c_str()); }),
       VYPAK_INVALID_PACKAGE},
      {"read raw file from", onReplaced([](Item* item) {
         uint8_t buffer[4];
         // The full raw size is offered, so the expected status comes from the FIFO and not from
         // the capacity.
         uint32_t length = 4;
         return VyPakGetRawFileHere(item, buffer, &length);
       }),
       VYPAK_INVALID_PACKAGE},
  };
  for (const Case& c : cases) {
    // Each case gets its own child and its own time limit, so a hang in one does not stop those
    // after it.
    EXPECT_EQ(WithWatchdog(c.call), c.expected) << c.what << " a FIFO (-1: hung)";
  }
#endif
}

// Packages whose header or records promise more than the file holds.
TEST_F(BadInput, PackagesWhoseSizesAndCountsLie) {
  using test::PlainField;
  using test::PlainFieldClaiming;
  using test::PlainHeader;
  // These 10 bytes make PlainHeader(10, ...) honest about the raw size, so in those cases the lie
  // is in the field count or in the record.
  const Bytes raw = test::Text("0123456789");
  // The entry is 65 + 4 + 4 + 5 = 78 bytes long: a cut at 40 falls inside the name, and a cut one
  // byte before the end leaves 4 of the 5 value bytes.
  const Bytes field = PlainField("name", test::Text("value"), 1);
  const Bytes lengthMax = PlainFieldClaiming("name", 0xFFFFFFFF, 1);
  struct Case {
    const char* what;
    Bytes plain;
    // A false raw size alone does not stop the open, as there is no field to look for. With one
    // field, the record would have to start at 16 + 1000 = 1016 in a file of 104 bytes, so the
    // open must fail.
    VyPakStatus open;
  } cases[] = {
      {"raw size past the end, no fields", PlainHeader(1000, 0) + raw, VYPAK_OK},
      {"raw size past the end, one field", PlainHeader(1000, 1) + raw + field, VYPAK_INVALID_PACKAGE},
      {"raw size 0xFFFFFFFF", PlainHeader(0xFFFFFFFF, 0) + raw, VYPAK_OK},
      {"field count 0xFFFFFFFF", PlainHeader(10, 0xFFFFFFFF) + raw + field + field,
       VYPAK_INVALID_PACKAGE},
      {"field length 0xFFFFFFFF", PlainHeader(10, 1) + raw + lengthMax, VYPAK_INVALID_PACKAGE},
      {"field cut inside its record", PlainHeader(10, 1) + raw + Bytes(field.begin(), field.begin() + 40),
       VYPAK_INVALID_PACKAGE},
      {"field cut inside its value", PlainHeader(10, 1) + raw + Bytes(field.begin(), field.end() - 1),
       VYPAK_INVALID_PACKAGE},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Path("lie");
    test::WriteFileBytes(path, Complemented(c.plain));
    // The file test is expected to accept every one of these, since the header's magic and version
    // are right; the lies show up later.
    EXPECT_EQ(VyPakIsVydepotFile(path.c_str()), VYPAK_OK) << c.what;
    Item* item = kSentinelItem;
    ASSERT_EQ(VyPakOpenItem(path.c_str(), &item), c.open) << c.what;
    if (c.open != VYPAK_OK) {
      // A failed open must replace the sentinel with null, unlike a call refused for a null
      // argument, which leaves it in place.
      EXPECT_EQ(item, nullptr) << c.what;
      continue;
    }
    // The raw file cannot be had whole.
    uint32_t length = 0;
    // The size query is expected to answer from the claimed size without noticing that the bytes
    // are missing.
    EXPECT_EQ(VyPakGetRawFileHere(item, nullptr, &length), VYPAK_BUFFER_TOO_SMALL) << c.what;
    // Keeps the case that claims 0xFFFFFFFF from allocating a buffer of almost 4 GiB; the claim of
    // 1000 bytes goes through the read.
    if (length <= 1000) {
      Bytes buffer(length);
      EXPECT_EQ(VyPakGetRawFileHere(item, buffer.data(), &length), VYPAK_INVALID_PACKAGE) << c.what;
    }
    // Needs no buffer from the caller, so it also covers the huge claim that the read above leaves
    // out.
    EXPECT_EQ(VyPakUnpackageItem(item, dir_.Path("out").c_str()), VYPAK_INVALID_PACKAGE) << c.what;
    VyPakReleaseItem(item);
  }
}

}  // namespace
}  // namespace vypak
