// Opening, saving and releasing items, on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vypak.h"

namespace {

using namespace vypak::test;
namespace fs = std::filesystem;

// OpenItem's status, plus 100 when it handed out an item on failure or none
// on success.
int OpenStatus(const std::string& path) {
  // Starts as the sentinel so that a pointer left untouched is told apart from one set to null: a
  // failed open must store null here.
  Item* item = kSentinelItem;
  const VyPakStatus status = VyPakOpenItem(path.c_str(), &item);
  const bool wrong =
      status == VYPAK_OK ? item == nullptr || item == kSentinelItem : item != nullptr;
  // After a failure the pointer may still be the sentinel, which is no real item, so null is
  // released instead; NullArguments shows that null is accepted.
  VyPakReleaseItem(status == VYPAK_OK ? item : nullptr);
  // The extra 100 makes a broken pointer rule fail the caller's status comparison: status 9, an
  // invalid package, would come back as 109 if an item was handed out with it.
  return status + (wrong ? 100 : 0);
}

// 1 + 26 + 10 + 26 + 1 = 64 characters, used to check that a name of that length comes back whole.
const std::string kName64 = "Nabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_";

// A null argument is refused before the output is touched, so the sentinel survives; that differs
// from an open that fails on the file itself, where OpenStatus expects null.
TEST(ItemLife, NullArguments) {
  TempDir dir;
  const std::string path = dir.Path("package");
  WriteFileBytes(path, Fixture("example94"));
  Item* item = kSentinelItem;
  EXPECT_EQ(VyPakOpenItem(nullptr, &item), VYPAK_INVALID_ARG);
  EXPECT_EQ(item, kSentinelItem);
  EXPECT_EQ(VyPakOpenItem(path.c_str(), nullptr), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakSaveItem(nullptr), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakReleaseItem(nullptr), VYPAK_OK);
  EXPECT_EQ(ReadFileBytes(path), Fixture("example94"));
}

// No file is created at these paths, so VYPAK_INVALID_ARG rather than VYPAK_OPEN_ERROR shows that
// the length is judged before the file is looked for.
TEST(OpenItem, PathsOf260BytesOrMoreAreRefused) {
  TempDir dir;
  // Length of the folder part with its separator: the path of a one-letter name, less that letter.
  const size_t base = dir.Path("x").size() - 1;
  for (size_t length : {260, 261, 400}) {
    // Pads the name so that the whole path has exactly `length` bytes: with a base of 30, length
    // 260 takes 230 letters. The temporary folder's own path must be shorter than 260, or the
    // subtraction wraps.
    const std::string path = dir.Path(std::string(length - base, 'p'));
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakOpenItem(path.c_str(), &item), VYPAK_INVALID_ARG) << length;
    EXPECT_EQ(item, kSentinelItem) << length;
  }
}

TEST(OpenItem, ReadsEveryFieldOfTheGoldenPackages) {
  struct Case {
    const char* fixture;
    std::vector<Field> fields;
  } cases[] = {
      {"example94", {{"t", 1, Text("hi")}}},
      // The later of two entries named dup wins.
      {"duplicates", {{"a", 0, {0xAA}}, {"dup", 2, Text("second")}}},
      {"name64_empty_value", {{kName64, 7, {0x01, 0x02}}, {"z", 0, {}}}},
      // The bytes after the last entry are not read.
      {"stale_tail", {{"k", 3, {0x05}}}},
  };
  TempDir dir;
  // The expected lists are in name order with one entry per name, which is how FieldsOf has to
  // return them for the vectors to compare equal.
  for (const Case& c : cases) {
    const std::string path = dir.Path(c.fixture);
    WriteFileBytes(path, Fixture(c.fixture));
    ItemGuard opened;
    ASSERT_EQ(VyPakOpenItem(path.c_str(), &opened.item), VYPAK_OK) << c.fixture;
    EXPECT_EQ(FieldsOf(opened.item), c.fields) << c.fixture;
    EXPECT_EQ(ReadFileBytes(path), Fixture(c.fixture)) << c.fixture << ": opening only reads";
  }
}

TEST(OpenItem, RefusesFilesThatAreNoPackageOrAreDamaged) {
  const Bytes raw = Text("x");
  const Bytes a = PlainField("a", Text("alpha"), 1);
  const Bytes b = PlainField("b", Pattern(10), 2);
  const Bytes hugeLength = PlainFieldClaiming("h", 0xFFFFFFFF, 0);
  // Header, raw byte and record take 16 + 1 + 78 = 95 bytes; five zeros bring the total to 100,
  // too few for even a second record, whatever the count claims.
  Bytes hugeCount = PlainHeader(1, 0xFFFFFFFF) + raw + a;
  hugeCount.resize(100, 0);
  struct Case {
    const char* what;
    Bytes content;  // stored form
  } cases[] = {
      {"empty file", {}},
      {"plain text", Text("not a package, just a few words of text")},
      {"the 16-byte package of an empty file", Fixture("empty16")},
      {"header in plain form", PlainHeader(1, 0) + raw},
      {"version 2", Complemented(PlainHeader(1, 0, 0x56594649, 2) + raw)},
      {"count larger than the entries present", Complemented(PlainHeader(1, 3) + raw + a + b)},
      {"record cut short",
       Complemented(PlainHeader(1, 2) + raw + a + Bytes(b.begin(), b.begin() + 40))},
      {"value cut short",
       Complemented(PlainHeader(1, 2) + raw + a + Bytes(b.begin(), b.end() - 1))},
      {"value length 0xFFFFFFFF", Complemented(PlainHeader(1, 1) + raw + hugeLength + Pattern(50))},
      {"field count 0xFFFFFFFF in 100 bytes", Complemented(hugeCount)},
      {"raw size beyond the end of the file", Complemented(PlainHeader(1000, 1) + raw + a)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Path("candidate");
    WriteFileBytes(path, c.content);
    EXPECT_EQ(OpenStatus(path), VYPAK_INVALID_PACKAGE) << c.what;
    // A refused file must also stay byte for byte the same, though the open asks for write access.
    EXPECT_EQ(ReadFileBytes(path), c.content) << c.what;
  }
}

TEST(OpenItem, FilesThatCannotBeOpened) {
  TempDir dir;
  EXPECT_EQ(OpenStatus(dir.Path("missing")), VYPAK_OPEN_ERROR);
  EXPECT_EQ(OpenStatus(dir.Path("no-such-folder/package")), VYPAK_OPEN_ERROR);

  const std::string locked = dir.Path("locked");
  WriteFileBytes(locked, Fixture("example94"));
  // The file exists but may not be opened, which has its own status, apart from the one for a
  // missing file.
  EXPECT_EQ(CallDenied(locked, Denial::kAll, [&] { return OpenStatus(locked); }),
            VYPAK_ACCESS_ERROR);

  // Opening as an item needs write access, though recognition does not.
  const std::string readOnly = dir.Path("read-only");
  WriteFileBytes(readOnly, Fixture("example94"));
  EXPECT_EQ(CallDenied(readOnly, Denial::kWrite, [&] { return OpenStatus(readOnly); }), VYPAK_ACCESS_ERROR);
  EXPECT_EQ(CallDenied(readOnly, Denial::kWrite, [&] { return VyPakIsVydepotFile(readOnly.c_str()); }),
            VYPAK_OK);
  EXPECT_EQ(OpenStatus(readOnly), VYPAK_OK) << "once writable again";

  // The check comes first: a read-only file that is no package is just that.
  const std::string readOnlyText = dir.Path("read-only-text");
  WriteFileBytes(readOnlyText, Text("not a package, just a few words of text"));
  EXPECT_EQ(CallDenied(readOnlyText, Denial::kWrite, [&] { return OpenStatus(readOnlyText); }),
            VYPAK_INVALID_PACKAGE);
}

TEST(SaveItem, WithoutChangesLeavesThePackageAsItWas) {
  TempDir dir;
  // A package written here with fields of many sizes, beside the golden ones.
  const std::string made = dir.Path("made");
  {
    ItemGuard item;
    Bytes data = Pattern(40000);
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item.item, data.data(), 40000, made.c_str()), VYPAK_OK);
    // Sizes run from 1 byte to 1 + 29 * 29 * 97 = 81578, and names count down from field-29 to
    // field-0, so the fields are not added in name order.
    for (int i = 0; i < 30; ++i) {
      const Bytes value = Pattern(static_cast<size_t>(1 + i * i * 97), static_cast<uint32_t>(i));
      const std::string name = "field-" + std::to_string(29 - i);
      ASSERT_EQ(VyPakSetItemValue(item.item, name.c_str(), i, value.data(),
                                  static_cast<uint32_t>(value.size())),
                VYPAK_OK);
    }
    ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  }
  const Bytes madeBytes = ReadFileBytes(made);
  struct Case {
    std::string path;
    Bytes content;
  } cases[] = {
      {dir.Path("example94"), Fixture("example94")},
      {dir.Path("name64_empty_value"), Fixture("name64_empty_value")},
      {dir.Path("stale_tail"), Fixture("stale_tail")},
      {made, madeBytes},
  };
  for (const Case& c : cases) {
    WriteFileBytes(c.path, c.content);
    ItemGuard opened;
    ASSERT_EQ(VyPakOpenItem(c.path.c_str(), &opened.item), VYPAK_OK) << c.path;
    const std::vector<Field> before = FieldsOf(opened.item);
    ASSERT_EQ(VyPakSaveItem(opened.item), VYPAK_OK) << c.path;
    // The stale_tail case also shows that a save which changes nothing keeps the bytes behind the
    // last entry.
    EXPECT_EQ(ReadFileBytes(c.path), c.content) << c.path;
    ItemGuard again;
    ASSERT_EQ(VyPakOpenItem(c.path.c_str(), &again.item), VYPAK_OK) << c.path;
    EXPECT_EQ(FieldsOf(again.item), before) << c.path;
  }
}

TEST(SaveItem, RepeatedNamesAreCountedOnceAndTheNextSaveWritesTheSmallerCount) {
  TempDir dir;
  const std::string path = dir.Path("duplicates");
  const Bytes old = Fixture("duplicates");
  WriteFileBytes(path, old);
  ItemGuard item;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
  EXPECT_EQ(FieldsOf(item.item).size(), 2u);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  // One entry per name is left and the count is 2: 16 + 2 + 74 + 79 = 171 bytes are rewritten.
  const Bytes saved = Complemented(PlainHeader(2, 2) + Text("ok") + PlainField("a", {0xAA}, 0) +
                                   PlainField("dup", Text("second"), 2));
  // Has to stop the test on failure: the slice below starts at saved.size() and would run past the
  // end of a shorter `old`.
  ASSERT_LT(saved.size(), old.size());
  EXPECT_EQ(ReadFileBytes(path),
            saved + Bytes(old.begin() + static_cast<long>(saved.size()), old.end()));
}

TEST(SaveItem, ShorterFieldAreaLeavesTheOldTailWhichTheNextOpenIgnores) {
  TempDir dir;
  const std::string path = dir.Path("package");
  ItemGuard item;
  Bytes raw = Text("r");
  ASSERT_EQ(VyPakCreateFileFromBuffer(&item.item, raw.data(), 1, path.c_str()), VYPAK_OK);
  // Both values begin with 0x05, so after the shorter save the file still has 101 bytes, 91 of
  // them current, and the ten left over spell old-fields in stored form.
  const Bytes longer = Bytes{0x05} + Text("old-fields");
  ASSERT_EQ(VyPakSetItemValue(item.item, "k", 3, longer.data(), 11), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  const size_t size = ReadFileBytes(path).size();
  ASSERT_EQ(VyPakSetItemValue(item.item, "k", 3, "\x05", 1), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  EXPECT_EQ(ReadFileBytes(path).size(), size);
  EXPECT_EQ(ReadFileBytes(path), Fixture("stale_tail"));
  ItemGuard again;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &again.item), VYPAK_OK);
  EXPECT_EQ(FieldsOf(again.item), (std::vector<Field>{{"k", 3, {0x05}}}));
}

TEST(SaveItem, PackageThatCannotBeOpenedForUpdate) {
  TempDir dir;
  const std::string path = dir.Path("package");
  WriteFileBytes(path, Fixture("example94"));
  ItemGuard item;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
  // Held in the item only; the two failed saves below must neither write it nor lose it.
  ASSERT_EQ(VyPakSetItemValue(item.item, "u", 2, "new", 3), VYPAK_OK);

  EXPECT_EQ(CallDenied(path, Denial::kWrite, [&] { return VyPakSaveItem(item.item); }), VYPAK_ACCESS_ERROR);
  EXPECT_EQ(ReadFileBytes(path), Fixture("example94"));

  fs::rename(path, dir.Path("moved"));
  // The item looks its path up again at each save, so a moved package is missing, not followed.
  EXPECT_EQ(VyPakSaveItem(item.item), VYPAK_OPEN_ERROR);
  EXPECT_FALSE(FileExists(path)) << "a save never creates its package";

  // The item is unchanged and saves once the package is back.
  fs::rename(dir.Path("moved"), path);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  EXPECT_EQ(ReadFileBytes(path),
            Complemented(PlainHeader(3, 2) + Text("abc") + PlainField("t", Text("hi"), 1) +
                         PlainField("u", Text("new"), 2)));
}

// A reader that holds the save lock shared, through read access alone,
// delays a save only so long: one that lets go in time lets the save go on;
// one that keeps the lock makes the save fail as a lock conflict with
// nothing written (the new field sorts first, so the save would have
// written over committed bytes), and the item saves once the reader is gone.
TEST(SaveItem, WaitsForAReaderOfTheSaveLockOnlySoLong) {
  const struct {
    const char* what;
    int holdMs;  // negative: for longer than the save waits
    VyPakStatus expected;
  } cases[] = {
      {"a reader that lets go after half a second", 500, VYPAK_OK},
      {"a reader that keeps the lock", -1, VYPAK_ACCESS_ERROR},
  };
  const std::vector<Field> saved = {{"a", 2, Text("new")}, {"t", 1, Text("hi")}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.Path("package");
    WriteFileBytes(path, Fixture("example94"));
    ItemGuard item;
    ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK) << c.what;
    ASSERT_EQ(VyPakSetItemValue(item.item, "a", 2, "new", 3), VYPAK_OK) << c.what;
    ReadLock reader(path, uint64_t{1} << 62);
    std::thread letGo;
    if (c.holdMs >= 0) {
      letGo = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        reader.Release();
      });
    }
    const VyPakStatus status = VyPakSaveItem(item.item);
    if (letGo.joinable()) letGo.join();
    reader.Release();
    EXPECT_EQ(status, c.expected) << c.what;
    if (status != VYPAK_OK) {
      EXPECT_EQ(ReadFileBytes(path), Fixture("example94")) << c.what;
      ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK) << c.what;
    }
    ItemGuard again;
    ASSERT_EQ(VyPakOpenItem(path.c_str(), &again.item), VYPAK_OK) << c.what;
    EXPECT_EQ(FieldsOf(again.item), saved) << c.what;
  }
}

TEST(ItemLife, ItemKeepsItsOwnCopyOfThePath) {
  TempDir dir;
  std::string path = dir.Path("package");
  const std::string original = path;
  WriteFileBytes(original, Fixture("example94"));
  ItemGuard item;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
  path.back() = 'X';  // the caller reuses its buffer
  ASSERT_EQ(VyPakSetItemValue(item.item, "t", 1, "ho", 2), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  EXPECT_FALSE(FileExists(path));
  // In the 94-byte package the value starts at 16 + 3 + 73 = 92, so index 93 is its second letter:
  // hi becomes ho and one stored byte changes.
  Bytes expected = Fixture("example94");
  expected[93] = static_cast<uint8_t>(~'o');
  EXPECT_EQ(ReadFileBytes(original), expected);
}

TEST(ItemLife, ReleaseWritesNothing) {
  TempDir dir;
  const std::string path = dir.Path("package");
  WriteFileBytes(path, Fixture("example94"));
  // A plain pointer, since the release itself is under test and must happen once.
  Item* item = nullptr;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item), VYPAK_OK);
  ASSERT_EQ(VyPakSetItemValue(item, "unsaved", 2, "x", 1), VYPAK_OK);
  EXPECT_EQ(VyPakReleaseItem(item), VYPAK_OK);
  EXPECT_EQ(ReadFileBytes(path), Fixture("example94"));
  ItemGuard again;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &again.item), VYPAK_OK);
  EXPECT_EQ(FieldsOf(again.item), (std::vector<Field>{{"t", 1, Text("hi")}}));
}

// Writes a sparse package whose raw file area is `rawSize` bytes of zeros
// (on disk) followed by `fieldArea` (plain form).
bool WriteSparsePackage(const std::string& path, uint32_t rawSize, uint32_t fieldCount,
                        const Bytes& fieldArea) {
  // The header goes first because the resize that follows extends the file behind it with zeros,
  // which need not be written out and so can stay sparse.
  WriteFileBytes(path, Complemented(PlainHeader(rawSize, fieldCount)));
  std::error_code error;
  // Widened to 64 bits before adding, or a raw size near 0xFFFFFFFF would wrap.
  fs::resize_file(path, 16 + uint64_t{rawSize}, error);
  if (error) return false;
  // Append mode keeps what is there; opening for output alone would truncate the file.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const Bytes stored = Complemented(fieldArea);
  out.write(reinterpret_cast<const char*>(stored.data()),
            static_cast<std::streamsize>(stored.size()));
  // Closed before the checks, so that a failed flush shows in good() and file_size sees the whole
  // field area.
  out.close();
  return out.good() && fs::file_size(path) == 16 + uint64_t{rawSize} + stored.size();
}

TEST(ItemLife, PackagesWithARawFileOf2GiBOrMoreOpenAndSave) {
  TempDir dir;
  const std::string path = dir.Path("sparse");
  // 2 GiB + 16 does not fit a signed 32-bit integer, so the field area starts at an offset that
  // signed 32-bit arithmetic cannot reach.
  const uint32_t rawSize = 0x80000010;
  if (!WriteSparsePackage(path, rawSize, 1, PlainField("far", Text("away"), 1))) {
    GTEST_SKIP() << "no sparse file of 2 GiB here";
  }
  ItemGuard item;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
  EXPECT_EQ(FieldsOf(item.item), (std::vector<Field>{{"far", 1, Text("away")}}));
  ASSERT_EQ(VyPakSetItemValue(item.item, "near", 2, "by", 2), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  EXPECT_EQ(fs::file_size(path), 16 + uint64_t{rawSize} + 73 + 4 + 73 + 2);
  ItemGuard again;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &again.item), VYPAK_OK);
  EXPECT_EQ(FieldsOf(again.item),
            (std::vector<Field>{{"far", 1, Text("away")}, {"near", 2, Text("by")}}));
}

}  // namespace
