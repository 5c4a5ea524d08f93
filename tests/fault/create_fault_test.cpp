// Creating packages over the test file layer and the failing allocator:
// every failing step, and what each leaves behind.
#include <gtest/gtest.h>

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
using test::kSentinelItem;
using test::StoredPackage;
using test::operator+;

// n must not exceed the size of bytes, since the iterator addition is unchecked. The tables below
// stay within it: their largest onDisk is the size of the full package.
Bytes Prefix(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }

// One failing step: the call it hits, how it fails, the status, and how
// much of the package is on disk afterwards (-1: no package file).
struct Step {
  const char* what;
  Call call;
  // Counts from 1 among the calls of this kind only; NumberOf turns it into a position among all
  // calls.
  int occurrence;
  FaultKind kind;
  IoResult reason;
  VyPakStatus expected;
  // Counts stored bytes with the 16-byte header included, so 16 means a header and no data, and 0
  // means a file that was created but is empty.
  long onDisk;
};

constexpr auto kFail = FaultKind::kFail;
constexpr auto kOther = IoResult::kOther;
constexpr auto kDenied = IoResult::kAccessDenied;
constexpr auto kNoSpace = IoResult::kNoSpace;

// Each test starts from a file system that holds just the source. The tables of steps call Fresh
// again before every row, so that neither a package file nor a call count carries over from the
// row before.
class CreateFault : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    // Covers a test body that ends early while the allocator is still armed, so the setting does
    // not reach the next test.
    alloc::Disarm();
    EXPECT_EQ(fake::OpenHandles(), 0);
  }

  // An empty file system holding the source; the fake's own bookkeeping
  // stays out of the allocation counts.
  void Fresh() {
    // The call log starts empty again here, which lets a fault position count from the first call
    // of the export under test. Putting the source file in place adds no entry to it.
    fake::Reset();
    fake::SetQuietBookkeeping(true);
    fake::PutFile("src", source_);
  }

  // 70000 bytes split into 32767 + 32767 + 4466.
  const Bytes source_ = test::Pattern(70000, 4);  // three copy passes
};

// A clean run comes first and supplies both the call log that places the faults and the complete
// package. Each faulted run must then leave an exact prefix of that package, which checks the
// content as well as the length.
TEST_F(CreateFault, CreateFileEachFailingStepGivesItsStatus) {
  Item* clean = nullptr;
  ASSERT_EQ(VyPakCreateFile(&clean, "src", "pkg"), VYPAK_OK);
  VyPakReleaseItem(clean);
  // A faulted run makes the same calls as the clean one up to the fault, so positions taken from
  // this log hold for it too.
  const std::vector<Call> log = fake::CallLog();
  const Bytes full = StoredPackage(source_);
  ASSERT_EQ(fake::GetFile("pkg"), full);
  // The rows below name reads 2 and 3 as passes 2 and 3, which holds only while one read fills a
  // pass.
  ASSERT_EQ(fake::CountOf(Call::kRead), 3) << "one read per pass";

  // Write 1 is the header, so write 2 belongs to the first copy pass and write 4 to the third. A
  // short write moves half: 8 of the 16 header bytes, or 2233 of the last 4466. A failing read 3
  // leaves the header and two whole passes, 16 + 65534 bytes.
  const Step steps[] = {
      {"source refused", Call::kOpen, 1, kFail, kDenied, VYPAK_FILE_ERROR, -1},
      {"source missing", Call::kOpen, 1, kFail, kOther, VYPAK_FILE_ERROR, -1},
      {"source size unavailable", Call::kSize, 1, kFail, kOther, VYPAK_ACCESS_ERROR, -1},
      {"package refused", Call::kOpen, 2, kFail, kDenied, VYPAK_ACCESS_ERROR, -1},
      {"package cannot be created", Call::kOpen, 2, kFail, kOther, VYPAK_FILE_ERROR, -1},
      {"header write: no space", Call::kWrite, 1, kFail, kNoSpace, VYPAK_DISK_FULL, 0},
      {"header write: refused", Call::kWrite, 1, kFail, kDenied, VYPAK_ACCESS_ERROR, 0},
      {"header write: other", Call::kWrite, 1, kFail, kOther, VYPAK_ACCESS_ERROR, 0},
      {"header write short", Call::kWrite, 1, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR, 8},
      {"header write moves nothing", Call::kWrite, 1, FaultKind::kZero, kOther, VYPAK_DISK_FULL, 0},
      {"first read fails", Call::kRead, 1, kFail, kOther, VYPAK_FILE_ERROR, 16},
      {"later read fails", Call::kRead, 3, kFail, kOther, VYPAK_FILE_ERROR, 16 + 2 * 32767},
      {"source ends early", Call::kRead, 2, FaultKind::kZero, kOther, VYPAK_FILE_ERROR, 16 + 32767},
      {"copy write: no space", Call::kWrite, 2, kFail, kNoSpace, VYPAK_DISK_FULL, 16},
      {"copy write: other", Call::kWrite, 3, kFail, kOther, VYPAK_ACCESS_ERROR, 16 + 32767},
      {"copy write short", Call::kWrite, 4, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR,
       16 + 2 * 32767 + 2233},
      {"copy write moves nothing", Call::kWrite, 2, FaultKind::kZero, kOther, VYPAK_DISK_FULL, 16},
      {"a short read is read on", Call::kRead, 2, FaultKind::kShort, kOther, VYPAK_OK,
       static_cast<long>(full.size())},
      {"flush: no space", Call::kFlush, 1, kFail, kNoSpace, VYPAK_DISK_FULL,
       static_cast<long>(full.size())},
      {"flush: other", Call::kFlush, 1, kFail, kOther, VYPAK_ACCESS_ERROR,
       static_cast<long>(full.size())},
      {"folder flush fails", Call::kFolderFlush, 1, kFail, kOther, VYPAK_ACCESS_ERROR,
       static_cast<long>(full.size())},
  };
  for (const Step& s : steps) {
    Fresh();
    fake::InjectFault({NumberOf(log, s.call, s.occurrence), s.kind, s.reason});
    // Starting from a non-null value shows that a failed call sets the pointer to null itself.
    Item* item = kSentinelItem;
    // With 0 no allocation is made to fail; arming serves only to count the blocks still live.
    alloc::Arm(0);
    const VyPakStatus status = VyPakCreateFile(&item, "src", "pkg");
    EXPECT_EQ(status, s.expected) << s.what;
    EXPECT_EQ(fake::OpenHandles(), 0) << s.what;
    if (status == VYPAK_OK) {
      EXPECT_NE(item, nullptr) << s.what;
      // The item must be released before the live blocks are read, or a successful row would count
      // its own item as a leak.
      VyPakReleaseItem(item);
    } else {
      EXPECT_EQ(item, nullptr) << s.what;
    }
    EXPECT_EQ(alloc::LiveBlocks(), 0) << s.what;
    alloc::Disarm();
    EXPECT_EQ(fake::GetFile("src"), source_) << s.what;
    // A refused open leaves no file while a failed header write leaves an empty one, so -1 and 0
    // need separate checks.
    if (s.onDisk < 0) {
      EXPECT_FALSE(fake::Exists("pkg")) << s.what;
    } else {
      ASSERT_TRUE(fake::Exists("pkg")) << s.what;
      EXPECT_EQ(fake::GetFile("pkg"), Prefix(full, static_cast<size_t>(s.onDisk))) << s.what;
    }
  }
}

// The call complements the caller's buffer in place and does not turn it back after a failure, so
// each row also states which form the buffer is left in.
TEST_F(CreateFault, CreateFileFromBufferEachFailingStepGivesItsStatus) {
  const Bytes raw = test::Pattern(1000, 8);
  const Bytes full = StoredPackage(raw);
  // Calls: open, header write, data write, flush, and the flush of the
  // folder that holds the new file.  The buffer is left plain until
  // the header is written.
  struct Case {
    Step step;
    // True from the second write on, because the buffer is complemented between the header write
    // and the data write.
    bool complemented;
  } cases[] = {
      {{"package refused", Call::kOpen, 1, kFail, kDenied, VYPAK_ACCESS_ERROR, -1}, false},
      {{"package cannot be created", Call::kOpen, 1, kFail, kOther, VYPAK_FILE_ERROR, -1}, false},
      {{"header write: no space", Call::kWrite, 1, kFail, kNoSpace, VYPAK_DISK_FULL, 0}, false},
      {{"header write: other", Call::kWrite, 1, kFail, kOther, VYPAK_ACCESS_ERROR, 0}, false},
      {{"header write short", Call::kWrite, 1, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR, 8},
       false},
      {{"header write moves nothing", Call::kWrite, 1, FaultKind::kZero, kOther, VYPAK_DISK_FULL,
        0},
       false},
      {{"data write: no space", Call::kWrite, 2, kFail, kNoSpace, VYPAK_DISK_FULL, 16}, true},
      {{"data write: refused", Call::kWrite, 2, kFail, kDenied, VYPAK_ACCESS_ERROR, 16}, true},
      {{"data write short", Call::kWrite, 2, FaultKind::kShort, kOther, VYPAK_ACCESS_ERROR, 516},
       true},
      {{"data write moves nothing", Call::kWrite, 2, FaultKind::kZero, kOther, VYPAK_DISK_FULL, 16},
       true},
      {{"flush: no space", Call::kFlush, 1, kFail, kNoSpace, VYPAK_DISK_FULL, 1016}, true},
      {{"flush: other", Call::kFlush, 1, kFail, kOther, VYPAK_ACCESS_ERROR, 1016}, true},
      {{"folder flush fails", Call::kFolderFlush, 1, kFail, kOther, VYPAK_ACCESS_ERROR, 1016},
       true},
  };
  // Written out by hand, unlike the log of the clean run in the test above. The second write is
  // call 3, the flush call 4 and the folder flush call 5.
  const std::vector<Call> log = {Call::kOpen, Call::kWrite, Call::kWrite, Call::kFlush,
                                 Call::kFolderFlush};
  for (const Case& c : cases) {
    const Step& s = c.step;
    Fresh();
    fake::InjectFault({NumberOf(log, s.call, s.occurrence), s.kind, s.reason});
    // Each row needs its own copy, since the call may overwrite the bytes it is given.
    Bytes data = raw;
    Item* item = kSentinelItem;
    alloc::Arm(0);
    EXPECT_EQ(VyPakCreateFileFromBuffer(&item, data.data(), 1000, "pkg"), s.expected) << s.what;
    EXPECT_EQ(item, nullptr) << s.what;
    EXPECT_EQ(alloc::LiveBlocks(), 0) << s.what;
    alloc::Disarm();
    EXPECT_EQ(fake::OpenHandles(), 0) << s.what;
    // The whole buffer is compared: after the short data write only 500 bytes are on disk, yet all
    // 1000 are complemented.
    EXPECT_EQ(data, c.complemented ? test::Complemented(raw) : raw) << s.what;
    if (s.onDisk < 0) {
      EXPECT_FALSE(fake::Exists("pkg")) << s.what;
    } else {
      EXPECT_EQ(fake::GetFile("pkg"), Prefix(full, static_cast<size_t>(s.onDisk))) << s.what;
    }
  }
  // And the call sequence is the one assumed above.
  Fresh();
  Bytes data = raw;
  Item* item = nullptr;
  ASSERT_EQ(VyPakCreateFileFromBuffer(&item, data.data(), 1000, "pkg"), VYPAK_OK);
  VyPakReleaseItem(item);
  // If the export made its calls in another order, the faults above would have hit other steps
  // than their rows name.
  EXPECT_EQ(fake::CallLog(), log) << "the data goes out in one write";
  EXPECT_EQ(fake::GetFile("pkg"), full);
}

// Fails allocation n for rising n until a run completes without reaching the failing one. An
// export that makes three allocations fails for n = 1 to 3 and ends the loop at n = 4, with
// failures at 3.
TEST_F(CreateFault, LackOfMemoryIsOutOfMemoryAndLeavesNothingHeld) {
  for (bool fromBuffer : {false, true}) {
    int failures = 0;
    for (long n = 1;; ++n) {
      Fresh();
      // Built before arming, so its own allocation is not counted as one of the export's.
      Bytes data = test::Pattern(1000, 8);
      Item* item = kSentinelItem;
      alloc::Arm(n);
      const VyPakStatus status = fromBuffer
                                     ? VyPakCreateFileFromBuffer(&item, data.data(), 1000, "pkg")
                                     : VyPakCreateFile(&item, "src", "pkg");
      // Tells whether the n-th allocation was reached at all, which separates a handled failure
      // from a run that needed fewer than n.
      const bool failed = alloc::Failed();
      if (!failed && status == VYPAK_OK) VyPakReleaseItem(item);
      const long live = alloc::LiveBlocks();
      alloc::Disarm();
      EXPECT_EQ(live, 0) << fromBuffer << " allocation " << n;
      if (!failed) {
        EXPECT_EQ(status, VYPAK_OK);
        break;
      }
      ++failures;
      EXPECT_EQ(status, VYPAK_OUT_OF_MEMORY) << fromBuffer << " allocation " << n;
      EXPECT_EQ(item, nullptr) << fromBuffer << " allocation " << n;
      EXPECT_EQ(fake::OpenHandles(), 0);
      // Nothing is written before every allocation has been made.
      if (fake::Exists("pkg")) EXPECT_TRUE(fake::GetFile("pkg").empty()) << n;
      // The first allocation comes before the package is opened, so its failure must not even
      // create the file.
      if (n == 1) EXPECT_FALSE(fake::Exists("pkg")) << fromBuffer;
      // For the buffer variant this shows that memory runs out before the bytes are complemented.
      EXPECT_EQ(data, test::Pattern(1000, 8)) << fromBuffer << " allocation " << n;
      // Bounds the loop in case the export keeps reaching a failing allocation however large n
      // gets.
      ASSERT_LT(n, 100);
    }
    // The item and its header at least; the copy buffer of CreateFile too.
    EXPECT_GE(failures, fromBuffer ? 2 : 3);
  }
}

TEST_F(CreateFault, SourceAndPackageThatAreOneFileAreRefusedBeforeAnyWrite) {
  fake::Link("src", "alias");
  // The second name is a link to the same file, so comparing the two path strings would not be
  // enough to refuse it.
  for (const char* package : {"src", "alias"}) {
    Fresh();
    // Fresh has just emptied the file system, so the link has to be made again for each round.
    fake::Link("src", "alias");
    Item* item = kSentinelItem;
    EXPECT_EQ(VyPakCreateFile(&item, "src", package), VYPAK_INVALID_ARG) << package;
    EXPECT_EQ(item, nullptr);
    // Creating the package under either name would have emptied the source, so its content is
    // checked as well as the call counts.
    EXPECT_EQ(fake::GetFile("src"), source_) << package;
    EXPECT_EQ(fake::CountOf(Call::kWrite), 0) << package;
    EXPECT_EQ(fake::CountOf(Call::kRead), 0) << package;
  }
}

TEST_F(CreateFault, CopiesInPassesOf32767Bytes) {
  struct Case {
    uint32_t size;
    int passes;
  } cases[] = {{0, 0}, {1, 1}, {32767, 1}, {32768, 2}, {100000, 4}};
  // The pass count is the size divided by 32767, rounded up: 32768 gives 32767 + 1, and 100000
  // gives three full passes and one of 1699.
  for (const Case& c : cases) {
    fake::Reset();
    const Bytes raw = test::Pattern(c.size, c.size);
    fake::PutFile("src", raw);
    Item* item = nullptr;
    ASSERT_EQ(VyPakCreateFile(&item, "src", "pkg"), VYPAK_OK) << c.size;
    VyPakReleaseItem(item);
    // The extra write is the header, which an empty source gets too, so size 0 still makes one
    // write.
    EXPECT_EQ(fake::CountOf(Call::kWrite), 1 + c.passes) << c.size;
    EXPECT_EQ(fake::GetFile("pkg"), StoredPackage(raw)) << c.size;
  }
}

// With at most 1000 bytes a read, a full pass takes 33 reads and the last one, 4466 bytes, takes
// 5. A copy that took a short read for the end of the source would lose data here.
TEST_F(CreateFault, ReadsDeliveredInSmallPiecesStillCopyEverything) {
  fake::SetReadChunk(1000);
  Item* item = nullptr;
  ASSERT_EQ(VyPakCreateFile(&item, "src", "pkg"), VYPAK_OK);
  VyPakReleaseItem(item);
  EXPECT_EQ(fake::GetFile("pkg"), StoredPackage(source_));
}

}  // namespace
}  // namespace vypak
