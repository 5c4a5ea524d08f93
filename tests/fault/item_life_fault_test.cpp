// Opening and saving items over the test file layer and the failing
// allocator: every failing step, and what each leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "fake_file_system.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using fake::Call;
using fake::FaultKind;
using fake::NumberOf;
using test::Bytes;
using test::Field;
using test::FieldsOf;
using test::kSentinelItem;
using test::StoredPackage;
using test::operator+;

// One failing step: the call it hits, how it fails, and the status.
struct Step {
  const char* what;
  Call call;
  int occurrence;
  FaultKind kind;
  IoResult reason;
  VyPakStatus expected;
};

constexpr auto kFail = FaultKind::kFail;
constexpr auto kOther = IoResult::kOther;
constexpr auto kDenied = IoResult::kAccessDenied;
constexpr auto kNoSpace = IoResult::kNoSpace;

class ItemLifeFault : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    alloc::Disarm();
    EXPECT_EQ(fake::OpenHandles(), 0);
  }

  void Fresh() {
    fake::Reset();
    fake::SetQuietBookkeeping(true);
    fake::PutFile("pkg", package_);
  }

  const Bytes raw_ = test::Pattern(5000, 2);
  // A value larger than the library's field buffers (64 KiB to read, 1 MiB
  // to save), so that reading and writing the field area take more than one
  // call.
  const std::vector<Field> fields_ = {
      {"alpha", 1, test::Text("first")},
      {"big", 2, test::Pattern(1100000, 3)},
      {"omega", 3, {0x00, 0xFF}},
  };
  const Bytes package_ = StoredPackage(raw_, fields_);
};

TEST_F(ItemLifeFault, OpenEachFailingStepGivesItsStatus) {
  Item* clean = nullptr;
  ASSERT_EQ(VyPakOpenItem("pkg", &clean), VYPAK_OK);
  ASSERT_EQ(FieldsOf(clean), fields_);
  VyPakReleaseItem(clean);
  const std::vector<Call> log = fake::CallLog();

  // One open for update, the lock, the size, one read of the file's head
  // (the header, the raw file and the field area's start), then the rest of
  // the field area in file order, the large value straight into its memory.
  // Only a failed open brings the read-only check (the second
  // open), which finds a package here, so the open's own reason decides.
  const Step steps[] = {
      {"update refused", Call::kOpen, 1, kFail, kDenied, VYPAK_ACCESS_ERROR},
      {"update cannot open", Call::kOpen, 1, kFail, kOther, VYPAK_OPEN_ERROR},
      {"no locks on this file system", Call::kLock, 1, kFail, kOther, VYPAK_OK},
      {"size unavailable", Call::kSize, 1, kFail, kOther, VYPAK_INVALID_PACKAGE},
      {"head read fails", Call::kRead, 1, kFail, kOther, VYPAK_INVALID_PACKAGE},
      {"head read gets nothing, then the rest", Call::kRead, 1, FaultKind::kZero, kOther,
       VYPAK_OK},
      {"head read short, then the rest", Call::kRead, 1, FaultKind::kShort, kOther, VYPAK_OK},
      {"field read fails", Call::kRead, 2, kFail, kOther, VYPAK_INVALID_PACKAGE},
      {"field read gets nothing before the end", Call::kRead, 2, FaultKind::kZero, kOther,
       VYPAK_INVALID_PACKAGE},
      {"field read short, then the rest", Call::kRead, 2, FaultKind::kShort, kOther, VYPAK_OK},
      {"last entry read fails", Call::kRead, 3, kFail, kDenied, VYPAK_INVALID_PACKAGE},
  };
  for (const Step& s : steps) {
    Fresh();
    fake::InjectFault({NumberOf(log, s.call, s.occurrence), s.kind, s.reason});
    Item* item = kSentinelItem;
    alloc::Arm(0);
    const VyPakStatus status = VyPakOpenItem("pkg", &item);
    const bool handedOut = item != nullptr && item != kSentinelItem;
    const bool allFields = handedOut && FieldsOf(item) == fields_;
    if (handedOut) VyPakReleaseItem(item);
    const long live = alloc::LiveBlocks();
    alloc::Disarm();
    EXPECT_EQ(status, s.expected) << s.what;
    EXPECT_EQ(handedOut, status == VYPAK_OK) << s.what;
    if (status != VYPAK_OK) EXPECT_EQ(item, nullptr) << s.what;
    if (status == VYPAK_OK) EXPECT_TRUE(allFields) << s.what;
    EXPECT_EQ(live, 0) << s.what;
    EXPECT_EQ(fake::OpenHandles(), 0) << s.what;
    EXPECT_EQ(fake::GetFile("pkg"), package_) << s.what;
  }
}

TEST_F(ItemLifeFault, OpenWithoutMemoryIsOutOfMemory) {
  // What opening needs before the field area: a package without fields.
  fake::PutFile("bare", StoredPackage(raw_));
  Item* bare = nullptr;
  alloc::Arm(0);
  ASSERT_EQ(VyPakOpenItem("bare", &bare), VYPAK_OK);
  const long beforeFieldArea = alloc::Allocations();
  VyPakReleaseItem(bare);
  alloc::Disarm();
  ASSERT_GT(beforeFieldArea, 0);

  long n = 1;
  for (;; ++n) {
    Fresh();
    Item* item = kSentinelItem;
    alloc::Arm(n);
    const VyPakStatus status = VyPakOpenItem("pkg", &item);
    const bool failed = alloc::Failed();
    if (status == VYPAK_OK) VyPakReleaseItem(item);
    const long live = alloc::LiveBlocks();
    alloc::Disarm();
    EXPECT_EQ(live, 0) << "allocation " << n;
    EXPECT_EQ(fake::OpenHandles(), 0) << "allocation " << n;
    if (!failed) {
      EXPECT_EQ(status, VYPAK_OK);
      break;
    }
    EXPECT_EQ(item, nullptr) << "allocation " << n;
    // Also inside the field area: the file holds every value whole.
    EXPECT_EQ(status, VYPAK_OUT_OF_MEMORY) << "allocation " << n;
    ASSERT_LT(n, 1000);
  }
  EXPECT_GT(n, beforeFieldArea + fields_.size()) << "each field's value was allocated";
}

TEST_F(ItemLifeFault, DamagedCountsAndLengthsFailWithoutAllocatingForThem) {
  const Bytes hugeLength = test::PlainFieldClaiming("h", 0xFFFFFFFF, 0);
  Bytes hugeCount = test::PlainHeader(1, 0xFFFFFFFF) + test::Text("x") +
                    test::PlainField("a", test::Text("alpha"), 1);
  hugeCount.resize(100, 0);
  // The value block is the last allocation of a package with one field: a
  // damaged length must stop before it.
  struct Case {
    const char* what;
    Bytes stored;
    long lessThanOneField;
  } cases[] = {
      {"value length 0xFFFFFFFF",
       test::Complemented(test::PlainHeader(1, 1) + test::Text("x") + hugeLength +
                          test::Pattern(50)),
       1},
      {"field count 0xFFFFFFFF in 100 bytes", test::Complemented(hugeCount), 0},
  };
  // What a package with one small field costs.
  // Its value is longer than those kept inside a field, so it takes a block.
  fake::PutFile("small",
                StoredPackage(test::Text("x"), {{"a", 1, test::Text("alpha, beyond 16 bytes")}}));
  Item* small = nullptr;
  alloc::Arm(0);
  ASSERT_EQ(VyPakOpenItem("small", &small), VYPAK_OK);
  const long oneField = alloc::Allocations();
  VyPakReleaseItem(small);
  alloc::Disarm();
  for (const Case& c : cases) {
    fake::PutFile("damaged", c.stored);
    Item* item = kSentinelItem;
    alloc::Arm(0);
    EXPECT_EQ(VyPakOpenItem("damaged", &item), VYPAK_INVALID_PACKAGE) << c.what;
    const long allocations = alloc::Allocations();
    const long live = alloc::LiveBlocks();
    alloc::Disarm();
    EXPECT_EQ(item, nullptr) << c.what;
    EXPECT_LE(allocations, oneField - c.lessThanOneField) << c.what;
    EXPECT_EQ(live, 0) << c.what;
  }
}

TEST_F(ItemLifeFault, FieldAreaReadInSmallPiecesComesBackWhole) {
  for (uint32_t chunk : {1u, 7u, 73u, 4096u}) {
    Fresh();
    fake::SetReadChunk(chunk);
    Item* item = nullptr;
    ASSERT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK) << chunk;
    EXPECT_EQ(FieldsOf(item), fields_) << chunk;
    VyPakReleaseItem(item);
  }
}

TEST_F(ItemLifeFault, SaveEachFailingStepGivesItsStatusAndChangesNothing) {
  // The item holds one field more than the package, first in name order,
  // so that the save writes over the whole committed field area.
  std::vector<Field> expected = fields_;
  expected.insert(expected.begin(), {"added", 4, test::Pattern(300, 5)});
  const Bytes saved = StoredPackage(raw_, expected);
  auto OpenAndChange = [&] {
    Fresh();
    Item* item = nullptr;
    EXPECT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK);
    EXPECT_EQ(VyPakSetItemValue(item, "added", 4, expected[0].value.data(), 300), VYPAK_OK);
    return item;
  };
  Item* clean = OpenAndChange();
  const int base = fake::CallCount();
  ASSERT_EQ(VyPakSaveItem(clean), VYPAK_OK);
  ASSERT_EQ(fake::GetFile("pkg"), saved);
  VyPakReleaseItem(clean);
  std::vector<Call> log = fake::CallLog();
  log.erase(log.begin(), log.begin() + base);
  // Calls: open, lock, size, the file's head and the committed field area
  // (reads 1 to 3, a move to its last entry), the first piece of the
  // committed area again to compare (read 4); the copy of the committed
  // area in two pieces (reads 5 and 6, writes 1 and 2), the trailer (write
  // 3), the marked header (write 4), flush 1; the new field area in two
  // pieces (writes 5 and 6), flush 2; the new count under the mark (write
  // 7), the header (write 8), flush 3; and the copy cut off.
  ASSERT_EQ(std::count(log.begin(), log.end(), Call::kWrite), 8);
  ASSERT_EQ(std::count(log.begin(), log.end(), Call::kFlush), 3);
  ASSERT_EQ(std::count(log.begin(), log.end(), Call::kTruncate), 1);
  const Step steps[] = {
      {"package refused", Call::kOpen, 1, kFail, kDenied, VYPAK_ACCESS_ERROR},
      {"package cannot be opened", Call::kOpen, 1, kFail, kOther, VYPAK_OPEN_ERROR},
      {"no locks on this file system", Call::kLock, 1, kFail, kOther, VYPAK_OK},
      {"a reader keeps the save lock", Call::kLock, 1, kFail, kDenied, VYPAK_ACCESS_ERROR},
      {"size unknown", Call::kSize, 1, kFail, kOther, VYPAK_FILE_ERROR},
      {"head read fails", Call::kRead, 1, kFail, kOther, VYPAK_FILE_ERROR},
      {"committed field area unreadable", Call::kRead, 2, kFail, kOther, VYPAK_FILE_ERROR},
      {"committed field area ends early", Call::kRead, 2, FaultKind::kZero, kOther,
       VYPAK_FILE_ERROR},
      {"comparison read fails", Call::kRead, 4, kFail, kOther, VYPAK_FILE_ERROR},
      {"copy read fails", Call::kRead, 5, kFail, kOther, VYPAK_FILE_ERROR},
      {"copy write: no space", Call::kWrite, 1, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"copy write: other", Call::kWrite, 2, kFail, kOther, VYPAK_ACCESS_ERROR},
      {"copy write short", Call::kWrite, 2, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR},
      {"trailer write: no space", Call::kWrite, 3, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"marked header write: refused", Call::kWrite, 4, kFail, kDenied, VYPAK_ACCESS_ERROR},
      {"marked header write short", Call::kWrite, 4, FaultKind::kShort, kOther,
       VYPAK_ACCESS_ERROR},
      {"flush of the copy: no space", Call::kFlush, 1, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"flush of the copy: other", Call::kFlush, 1, kFail, kOther, VYPAK_ACCESS_ERROR},
      {"field write: other", Call::kWrite, 5, kFail, kOther, VYPAK_DISK_FULL},
      {"field write: refused", Call::kWrite, 5, kFail, kDenied, VYPAK_DISK_FULL},
      {"field write short", Call::kWrite, 5, FaultKind::kShort, kOther, VYPAK_DISK_FULL},
      {"field write moves nothing", Call::kWrite, 5, FaultKind::kZero, kOther, VYPAK_DISK_FULL},
      {"later field write: no space", Call::kWrite, 6, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"flush of the field area: no space", Call::kFlush, 2, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"new count write: no space", Call::kWrite, 7, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"new count write short", Call::kWrite, 7, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR},
      {"header write: no space", Call::kWrite, 8, kFail, kNoSpace, VYPAK_DISK_FULL},
      {"header write: refused", Call::kWrite, 8, kFail, kDenied, VYPAK_ACCESS_ERROR},
      {"header write short", Call::kWrite, 8, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR},
      {"header write moves nothing", Call::kWrite, 8, FaultKind::kZero, kOther, VYPAK_DISK_FULL},
      {"flush of the header: other", Call::kFlush, 3, kFail, kOther, VYPAK_ACCESS_ERROR},
      // Past the commit point: the new state stands.
      {"copy cannot be cut off: stale bytes", Call::kTruncate, 1, kFail, kOther, VYPAK_OK},
  };
  for (const Step& s : steps) {
    Item* item = OpenAndChange();
    fake::InjectFault({fake::CallCount() + NumberOf(log, s.call, s.occurrence), s.kind, s.reason});
    alloc::Arm(0);
    EXPECT_EQ(VyPakSaveItem(item), s.expected) << s.what;
    const long live = alloc::LiveBlocks();
    alloc::Disarm();
    EXPECT_EQ(live, 0) << s.what;
    EXPECT_EQ(fake::OpenHandles(), 0) << s.what;
    EXPECT_EQ(FieldsOf(item), expected) << s.what << ": the item is unchanged";
    const Bytes onDisk = fake::GetFile("pkg");
    Item* reopened = nullptr;
    ASSERT_EQ(VyPakOpenItem("pkg", &reopened), VYPAK_OK) << s.what;
    const std::vector<Field> seen = FieldsOf(reopened);
    VyPakReleaseItem(reopened);
    if (s.expected == VYPAK_OK) {
      EXPECT_EQ(seen, expected) << s.what;
      EXPECT_EQ(Bytes(onDisk.begin(), onDisk.begin() + static_cast<long>(saved.size())), saved)
          << s.what;
    } else {
      // A failed save changes nothing: the same fields, the same bytes up
      // to the package's end, and nothing it appended.
      EXPECT_EQ(seen, fields_) << s.what;
      EXPECT_EQ(onDisk, package_) << s.what;
    }
    // A later save writes the new package; a copy that could not be cut
    // off stays behind it as stale bytes.
    EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK) << s.what;
    const Bytes after = fake::GetFile("pkg");
    ASSERT_GE(after.size(), saved.size()) << s.what;
    EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(saved.size())), saved)
        << s.what;
    if (s.call != Call::kTruncate) EXPECT_EQ(after.size(), saved.size()) << s.what;
    VyPakReleaseItem(item);
  }
}

// A field area of small entries, larger than the 1 MiB pieces a save
// encodes in, written from its first byte: a write that fails in the first
// piece, or for good, leaves the committed fields.
TEST_F(ItemLifeFault, SaveOfManySmallFieldsFailingInPlaceKeepsTheFields) {
  std::vector<Field> many;
  for (int i = 0; i < 15000; ++i) many.push_back({"f" + std::to_string(10000 + i), 0, {1, 2}});
  const Bytes committed = StoredPackage(raw_, many);
  for (const bool forGood : {false, true}) {
    fake::Reset();
    fake::SetQuietBookkeeping(true);
    fake::PutFile("pkg", committed);
    Item* item = nullptr;
    ASSERT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item, "a", 1, "first", 5), VYPAK_OK);
    // The fifth write is the first piece of the new area (after the copy's
    // two pieces, its trailer and the marked header).
    const int base = fake::CallCount();
    ASSERT_EQ(VyPakSaveItem(item), VYPAK_OK);
    std::vector<Call> log = fake::CallLog();
    log.erase(log.begin(), log.begin() + base);
    fake::PutFile("pkg", committed);
    fake::Fault fault{fake::CallCount() + NumberOf(log, Call::kWrite, 5), kFail, kNoSpace, forGood};
    fault.onlyLikeFirst = forGood;
    fake::InjectFault(fault);
    EXPECT_EQ(VyPakSaveItem(item), VYPAK_DISK_FULL) << forGood;
    fake::ClearFault();
    Item* reopened = nullptr;
    ASSERT_EQ(VyPakOpenItem("pkg", &reopened), VYPAK_OK) << forGood;
    EXPECT_EQ(FieldsOf(reopened), many) << forGood;
    VyPakReleaseItem(reopened);
    if (!forGood) EXPECT_EQ(fake::GetFile("pkg"), committed);
    VyPakReleaseItem(item);
  }
}

// A failed save puts the committed state back; when a second failure stops
// that too, the mark and the copy still hold it (or, where only the last
// flush failed and its header stands, the new state stands): never a mix.
TEST_F(ItemLifeFault, SaveWhoseUndoFailsTooLeavesAWholeState) {
  std::vector<Field> expected = fields_;
  expected.insert(expected.begin(), {"added", 4, test::Pattern(300, 5)});
  const struct {
    const char* what;
    Call first;
    int firstOccurrence;
    Call second;  // of the calls after the first fault
    int secondOccurrence;
    bool newMayStand;
  } cases[] = {
      {"flush of the copy, then the header's write back", Call::kFlush, 1, Call::kWrite, 1, false},
      {"flush of the copy, then the flush of the write back", Call::kFlush, 1, Call::kFlush, 1,
       false},
      {"flush of the area, then the marked header's write", Call::kFlush, 2, Call::kWrite, 1, false},
      {"flush of the area, then the copy's read", Call::kFlush, 2, Call::kRead, 1, false},
      {"flush of the area, then the copy's write back", Call::kFlush, 2, Call::kWrite, 2, false},
      {"flush of the area, then the old header's write", Call::kFlush, 2, Call::kWrite, 4, false},
      {"last flush, then the last flush of the undo", Call::kFlush, 3, Call::kFlush, 1, true},
  };
  auto OpenAndChange = [&] {
    Fresh();
    Item* item = nullptr;
    EXPECT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK);
    EXPECT_EQ(VyPakSetItemValue(item, "added", 4, expected[0].value.data(), 300), VYPAK_OK);
    return item;
  };
  Item* clean = OpenAndChange();
  int base = fake::CallCount();
  ASSERT_EQ(VyPakSaveItem(clean), VYPAK_OK);
  VyPakReleaseItem(clean);
  std::vector<Call> log = fake::CallLog();
  log.erase(log.begin(), log.begin() + base);
  for (const auto& c : cases) {
    // The calls the undo makes, from a run with the first fault alone.
    Item* item = OpenAndChange();
    base = fake::CallCount();
    const int first = NumberOf(log, c.first, c.firstOccurrence);
    fake::InjectFault({base + first, kFail, kOther});
    ASSERT_NE(VyPakSaveItem(item), VYPAK_OK) << c.what;
    VyPakReleaseItem(item);
    std::vector<Call> undo = fake::CallLog();
    undo.erase(undo.begin(), undo.begin() + base + first);
    const int second = NumberOf(undo, c.second, c.secondOccurrence);
    ASSERT_GT(second, 0) << c.what;

    item = OpenAndChange();
    base = fake::CallCount();
    fake::InjectFaults({base + first, kFail, kOther}, {base + first + second, kFail, kOther});
    EXPECT_EQ(VyPakSaveItem(item), VYPAK_ACCESS_ERROR) << c.what;
    fake::ClearFault();
    Item* reopened = nullptr;
    ASSERT_EQ(VyPakOpenItem("pkg", &reopened), VYPAK_OK) << c.what;
    const std::vector<Field> seen = FieldsOf(reopened);
    VyPakReleaseItem(reopened);
    EXPECT_TRUE(seen == fields_ || (c.newMayStand && seen == expected)) << c.what;
    // A later save finishes the job.
    EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK) << c.what;
    ASSERT_EQ(VyPakOpenItem("pkg", &reopened), VYPAK_OK) << c.what;
    EXPECT_EQ(FieldsOf(reopened), expected) << c.what;
    VyPakReleaseItem(reopened);
    VyPakReleaseItem(item);
  }
}

TEST_F(ItemLifeFault, SaveWithoutMemoryChangesNothingOnDisk) {
  for (long n = 1;; ++n) {
    Fresh();
    Item* item = nullptr;
    ASSERT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item, "added", 4, "new", 3), VYPAK_OK);
    alloc::Arm(n);
    const VyPakStatus status = VyPakSaveItem(item);
    const bool failed = alloc::Failed();
    const long live = alloc::LiveBlocks();
    alloc::Disarm();
    EXPECT_EQ(live, 0) << n;
    EXPECT_EQ(fake::OpenHandles(), 0) << n;
    VyPakReleaseItem(item);
    if (!failed) {
      EXPECT_EQ(status, VYPAK_OK);
      break;
    }
    EXPECT_EQ(status, VYPAK_OUT_OF_MEMORY) << n;
    EXPECT_EQ(fake::GetFile("pkg"), package_) << n;
    ASSERT_LT(n, 100);
  }
}

TEST_F(ItemLifeFault, ReleaseTouchesNoFile) {
  Item* item = nullptr;
  ASSERT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK);
  ASSERT_EQ(VyPakSetItemValue(item, "added", 4, "new", 3), VYPAK_OK);
  const int before = fake::CallCount();
  alloc::Arm(0);
  EXPECT_EQ(VyPakReleaseItem(item), VYPAK_OK);
  EXPECT_EQ(alloc::Allocations(), 0);
  alloc::Disarm();
  EXPECT_EQ(fake::CallCount(), before);
  EXPECT_EQ(fake::GetFile("pkg"), package_);
}

}  // namespace
}  // namespace vypak
