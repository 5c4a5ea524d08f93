// Extraction over the test file layer and the failing allocator: each step
// that can fail gives its status, and no failure leaves a file open or
// memory held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "fake_file_system.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using fake::Call;
using fake::Fault;
using fake::FaultKind;
using test::Bytes;
using test::ItemHandle;
using test::operator+;

// The size has to make the copy take at least four writes, since the cases below place faults as
// late as the third read and the fourth write.
const Bytes kRaw = test::Pattern(100000);
const Bytes kField = test::PlainField("origin", test::Text("C:\\x.exe"), 1);

// A package of kRaw with one field behind it, in stored form.
Bytes StoredPackage() {
  return test::Complemented(test::PlainHeader(static_cast<uint32_t>(kRaw.size()), 1) + kRaw +
                            kField);
}

// Where a fault goes: the `occurrence`-th call of one kind.
struct Target {
  Call call;
  // Counts from 1 over the whole log, including the open that Prepare makes. The package is
  // therefore open number 2 and the destination open number 3, while seeks, reads and writes start
  // at 1.
  int occurrence;
  FaultKind kind;
  IoResult reason;
};

class ExtractFault : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::PutFile("p", StoredPackage());
    Item* item = nullptr;
    // The item is opened once and outlives the resets in Prepare, which works because the same
    // package is put back under the same path.
    ASSERT_EQ(VyPakOpenItem("p", &item), VYPAK_OK);
    item_.reset(item);
  }
  void TearDown() override {
    // Disarming comes first so that a test that ended early leaves no failing allocator behind.
    // The handle check runs while item_ is still held, so an item must not keep its package open
    // between calls.
    alloc::Disarm();
    EXPECT_EQ(fake::OpenHandles(), 0);
  }

  // A fresh file system holding the package and a destination longer than
  // the raw file.  One call of the file layer has been made, so that its
  // own bookkeeping does not count as memory the library holds; the log
  // has one entry.
  static void Prepare() {
    fake::Reset();
    fake::PutFile("p", StoredPackage());
    // At 100010 bytes the destination is 10 longer than the raw file, so extraction has a tail to
    // cut; without it the truncate cases would have no call to hit.
    fake::PutFile("d", test::Pattern(kRaw.size() + 10, 3));
    File warm;
    ASSERT_EQ(warm.Open("p", OpenMode::kCheck), IoResult::kOk);
  }

  // Runs `call` once without a fault to find where `target` falls, then
  // again with the fault there; checks that nothing is left open or held.
  template <typename Run>
  VyPakStatus WithFault(const Target& target, Run&& run) {
    Prepare();
    run();
    // Turns kind and occurrence into a position in the log, which is what InjectFault takes; 0
    // means the run made fewer such calls.
    const int nth = fake::NumberOf(target.call, target.occurrence);
    EXPECT_NE(nth, 0) << "the call is never made";
    // The first run has replaced the destination and lengthened the log. Starting over gives the
    // second run the same numbering, so nth falls on the same call.
    Prepare();
    fake::InjectFault({nth, target.kind, target.reason});
    // Counts blocks without failing any. The item was allocated earlier and stays outside the
    // count, so 0 is the right value below even though item_ is still held.
    alloc::Arm(0);
    const VyPakStatus status = run();
    EXPECT_EQ(alloc::LiveBlocks(), 0) << "memory is left held";
    alloc::Disarm();
    EXPECT_EQ(fake::OpenHandles(), 0) << "a file is left open";
    return status;
  }

  ItemHandle item_;
};

TEST_F(ExtractFault, UnpackageItemGivesTheStatusOfEachFailingStep) {
  const struct {
    const char* what;
    Target target;
    // The step matters as much as the reason. A refused open gives VYPAK_FILE_ERROR for the
    // package but VYPAK_ACCESS_ERROR for the destination, and lack of space counts as a full disk
    // only on the writing side. A failed read is a file error, while one that delivers nothing
    // means an invalid package. A write that stops short gives VYPAK_ACCESS_ERROR, one that writes
    // nothing VYPAK_DISK_FULL.
    VyPakStatus expected;
  } cases[] = {
      {"package open refused", {Call::kOpen, 2, FaultKind::kFail, IoResult::kAccessDenied},
       VYPAK_FILE_ERROR},
      {"package open fails otherwise", {Call::kOpen, 2, FaultKind::kFail, IoResult::kOther},
       VYPAK_FILE_ERROR},
      {"package open fails for space", {Call::kOpen, 2, FaultKind::kFail, IoResult::kNoSpace},
       VYPAK_FILE_ERROR},
      {"seek to the raw file fails", {Call::kSeek, 1, FaultKind::kFail, IoResult::kOther},
       VYPAK_INVALID_PACKAGE},
      {"destination refused", {Call::kOpen, 3, FaultKind::kFail, IoResult::kAccessDenied},
       VYPAK_ACCESS_ERROR},
      {"destination fails otherwise", {Call::kOpen, 3, FaultKind::kFail, IoResult::kOther},
       VYPAK_FILE_ERROR},
      {"first read fails", {Call::kRead, 1, FaultKind::kFail, IoResult::kOther},
       VYPAK_FILE_ERROR},
      {"third read refused", {Call::kRead, 3, FaultKind::kFail, IoResult::kAccessDenied},
       VYPAK_FILE_ERROR},
      {"read delivers nothing", {Call::kRead, 1, FaultKind::kZero, IoResult::kOk},
       VYPAK_INVALID_PACKAGE},
      {"read delivers part, the rest follows", {Call::kRead, 2, FaultKind::kShort, IoResult::kOk},
       VYPAK_OK},
      {"write fails for space", {Call::kWrite, 1, FaultKind::kFail, IoResult::kNoSpace},
       VYPAK_DISK_FULL},
      {"write fails otherwise", {Call::kWrite, 1, FaultKind::kFail, IoResult::kOther},
       VYPAK_ACCESS_ERROR},
      {"write refused", {Call::kWrite, 1, FaultKind::kFail, IoResult::kAccessDenied},
       VYPAK_ACCESS_ERROR},
      {"write stops short", {Call::kWrite, 2, FaultKind::kShort, IoResult::kOk},
       VYPAK_ACCESS_ERROR},
      {"write writes nothing", {Call::kWrite, 4, FaultKind::kZero, IoResult::kOk},
       VYPAK_DISK_FULL},
      {"destination size unavailable", {Call::kSize, 1, FaultKind::kFail, IoResult::kOther},
       VYPAK_ACCESS_ERROR},
      {"cutting the old tail fails for space",
       {Call::kTruncate, 1, FaultKind::kFail, IoResult::kNoSpace}, VYPAK_DISK_FULL},
      {"cutting the old tail fails otherwise",
       {Call::kTruncate, 1, FaultKind::kFail, IoResult::kOther}, VYPAK_ACCESS_ERROR},
      {"flush fails for space", {Call::kFlush, 1, FaultKind::kFail, IoResult::kNoSpace},
       VYPAK_DISK_FULL},
      {"flush fails otherwise", {Call::kFlush, 1, FaultKind::kFail, IoResult::kOther},
       VYPAK_ACCESS_ERROR},
  };
  for (const auto& c : cases) {
    const VyPakStatus status =
        WithFault(c.target, [&] { return VyPakUnpackageItem(item_.get(), "d"); });
    EXPECT_EQ(status, c.expected) << c.what;
    // Reached by the short read, which further reads must complete: the whole file has to match,
    // with no gap and no old tail.
    if (status == VYPAK_OK) EXPECT_EQ(fake::GetFile("d"), kRaw) << c.what;
  }
}

TEST_F(ExtractFault, GetRawFileHereGivesTheStatusOfEachFailingStep) {
  const struct {
    const char* what;
    Target target;
    VyPakStatus expected;
  } cases[] = {
      {"package open refused", {Call::kOpen, 2, FaultKind::kFail, IoResult::kAccessDenied},
       VYPAK_FILE_ERROR},
      {"package open fails otherwise", {Call::kOpen, 2, FaultKind::kFail, IoResult::kOther},
       VYPAK_FILE_ERROR},
      {"seek to the raw file fails", {Call::kSeek, 1, FaultKind::kFail, IoResult::kOther},
       VYPAK_INVALID_PACKAGE},
      {"read fails", {Call::kRead, 1, FaultKind::kFail, IoResult::kOther}, VYPAK_FILE_ERROR},
      {"read refused", {Call::kRead, 1, FaultKind::kFail, IoResult::kAccessDenied},
       VYPAK_FILE_ERROR},
      {"read delivers nothing", {Call::kRead, 1, FaultKind::kZero, IoResult::kOk},
       VYPAK_INVALID_PACKAGE},
      {"read delivers part, the rest follows", {Call::kRead, 1, FaultKind::kShort, IoResult::kOk},
       VYPAK_OK},
  };
  for (const auto& c : cases) {
    Bytes buffer(kRaw.size());
    // Both runs in WithFault share this variable, and it must still hold 100000 afterwards,
    // whether the call failed or succeeded.
    uint32_t length = static_cast<uint32_t>(kRaw.size());
    const VyPakStatus status = WithFault(
        c.target, [&] { return VyPakGetRawFileHere(item_.get(), buffer.data(), &length); });
    EXPECT_EQ(status, c.expected) << c.what;
    EXPECT_EQ(length, kRaw.size()) << c.what;
    if (status == VYPAK_OK) EXPECT_EQ(buffer, kRaw) << c.what;
  }
}

TEST_F(ExtractFault, NoMemoryForTheCopyBufferTouchesNoFile) {
  Prepare();
  const int before = fake::CallCount();
  // Fails the first allocation. The unchanged call count then shows that the buffer is obtained
  // before any file is opened, so lack of memory cannot cost the caller an existing destination.
  alloc::Arm(1);
  EXPECT_EQ(VyPakUnpackageItem(item_.get(), "d"), VYPAK_OUT_OF_MEMORY);
  EXPECT_TRUE(alloc::Failed());
  EXPECT_EQ(alloc::LiveBlocks(), 0);
  alloc::Disarm();
  EXPECT_EQ(fake::CallCount(), before);
}

TEST_F(ExtractFault, GetRawFileHereAllocatesNothing) {
  Prepare();
  fake::SetQuietBookkeeping(true);
  Bytes buffer(kRaw.size());
  uint32_t length = static_cast<uint32_t>(kRaw.size());
  // Every allocation fails from the first on, so success proves that none is needed. The buffer
  // must exist by now, and the file layer's bookkeeping must be quiet, or their own allocations
  // would fail.
  alloc::Arm(1, true);
  const VyPakStatus status = VyPakGetRawFileHere(item_.get(), buffer.data(), &length);
  alloc::Disarm();
  EXPECT_EQ(status, VYPAK_OK);
  EXPECT_EQ(buffer, kRaw);
}

TEST_F(ExtractFault, ReadsOfOneByteGiveTheSameResult) {
  Prepare();
  fake::SetReadChunk(1);
  EXPECT_EQ(VyPakUnpackageItem(item_.get(), "d"), VYPAK_OK);
  EXPECT_EQ(fake::GetFile("d"), kRaw);
  // Longer than the raw file on purpose: the export fills the whole length it is given, running on
  // into the field behind the raw file and delivering that in plain form too.
  Bytes buffer(kRaw.size() + kField.size());
  uint32_t length = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(VyPakGetRawFileHere(item_.get(), buffer.data(), &length), VYPAK_OK);
  EXPECT_EQ(buffer, kRaw + kField);
}

}  // namespace
}  // namespace vypak
