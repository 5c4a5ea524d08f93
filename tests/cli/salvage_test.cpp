// Salvaging a package's raw file over the test file layer: whatever a save
// cut short left in the field area, the raw file comes back whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "reading/salvage.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using cli::SalvageError;
using cli::SalvageOutcome;
using cli::SalvageRawFile;
using fake::Call;
using fake::Fault;
using fake::FaultKind;
using test::Bytes;

// Breaks saves and salvages at chosen file calls and checks what SalvageRawFile then restores.
// Both tests work in two passes: a clean run finds the numbers of the calls of interest, then the
// same steps are repeated from a fresh reset with a fault injected at such a number. This relies
// on the fake counting calls from its reset and on the repeated steps making the same calls in the
// same order. A change to the setup in one pass therefore has to be made in the other as well.
constexpr size_t kRawSize = 100000;

// The ASSERT ends only this helper, so a caller carries on after a failed set, though the test is
// marked as failed.
void Set(Item* item, const char* name, int32_t type, const Bytes& value) {
  ASSERT_EQ(VyPakSetItemValue(item, name, type, value.data(), static_cast<uint32_t>(value.size())),
            VYPAK_OK);
}

// A 100,000-byte file packaged as "p" with two saved fields, then given a
// longer field area (one large value spans several writes), ready to save.
Item* ItemReadyToSave() {
  fake::PutFile("source", test::Pattern(kRawSize));
  Item* item = nullptr;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(VyPakCreateFile(&item, "source", "p"), VYPAK_OK);
  Set(item, "origin", 1, test::Text("host"));
  Set(item, "digest", 0, test::Pattern(32, 7));
  // This save completes, so the package is whole before the one that will be cut short. The two
  // values set after it are what the caller's save has to write. The caller also has to release
  // the item.
  EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK);
  Set(item, "blob", 3, test::Pattern(150000, 9));
  Set(item, "origin", 1, test::Text("another host"));
  return item;
}

// The 1-based numbers of the write calls a save makes, counted from Reset.
std::vector<int> SaveWrites() {
  fake::Reset();
  Item* item = ItemReadyToSave();
  // Calls made while preparing the item are left out of the result but still counted in the
  // numbering. If preparation took 40 calls, the save's first call would be number 41, which is
  // the number a fault needs after the same preparation.
  const int before = fake::CallCount();
  EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK);
  VyPakReleaseItem(item);
  std::vector<int> writes;
  const std::vector<Call> log = fake::CallLog();
  for (int n = before + 1; n <= static_cast<int>(log.size()); ++n) {
    if (log[n - 1] == Call::kWrite) writes.push_back(n);
  }
  return writes;
}

// The check in TearDown catches handles leaked by any step of a test, including failed saves and
// salvages.
class Salvage : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { EXPECT_EQ(fake::OpenHandles(), 0); }
};

TEST_F(Salvage, RestoresTheRawFileAfterASaveCutShortAtAnyWrite) {
  const std::vector<int> writes = SaveWrites();
  // The header, then the field area in more than one piece.
  ASSERT_GE(writes.size(), 3u);
  const struct Mode {
    const char* what;
    FaultKind kind;
    IoResult reason;
    bool persistent;
  } modes[] = {
      {"no space", FaultKind::kFail, IoResult::kNoSpace, false},
      {"no space from then on", FaultKind::kFail, IoResult::kNoSpace, true},
      {"power lost", FaultKind::kFail, IoResult::kOther, true},
      {"short write", FaultKind::kShort, IoResult::kOk, false},
      {"short writes from then on", FaultKind::kShort, IoResult::kOk, true},
      {"nothing written", FaultKind::kZero, IoResult::kOk, false},
  };
  // Counted instead of asserted at once, so that the salvage below is checked whether or not the
  // package opens.
  int unopenable = 0;
  for (const int nth : writes) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(m.what) + " at call " + std::to_string(nth));
      fake::Reset();
      Item* item = ItemReadyToSave();
      fake::InjectFault({nth, m.kind, m.reason, m.persistent});
      // Each mode must make the save report failure, even a single short write after which later
      // writes would succeed.
      EXPECT_NE(VyPakSaveItem(item), VYPAK_OK);
      VyPakReleaseItem(item);
      // Without this a persistent fault would also hit the open and the salvage below, and they
      // would fail for the wrong reason.
      fake::InjectFault(Fault{});  // the disk has room again

      Item* reopened = nullptr;
      if (VyPakOpenItem("p", &reopened) == VYPAK_OK) {
        VyPakReleaseItem(reopened);
      } else {
        ++unopenable;
      }
      const SalvageOutcome outcome = SalvageRawFile("p", "restored");
      EXPECT_EQ(outcome.error, SalvageError::kNone);
      // The size and content expected are those of the original raw file, whichever write was hit.
      EXPECT_EQ(outcome.rawSize, kRawSize);
      EXPECT_EQ(fake::GetFile("restored"), test::Pattern(kRawSize));
      EXPECT_EQ(fake::OpenHandles(), 0);
    }
  }
  // A save is atomic: however it was cut short, the package still opens.
  EXPECT_EQ(unopenable, 0);
}

// The call number of the `index`-th call of kind `call` in a salvage of
// `package`.
int NthCallOfSalvage(const Bytes& package, Call call, int index) {
  fake::Reset();
  fake::PutFile("p", package);
  EXPECT_EQ(SalvageRawFile("p", "out").error, SalvageError::kNone);
  const std::vector<Call> log = fake::CallLog();
  for (size_t n = 0; n < log.size(); ++n) {
    // index counts from 1 and goes down only on calls of the wanted kind, because && skips the
    // decrement for others. For a log of open, read, read and the second read, the result is 3.
    if (log[n] == call && --index == 0) return static_cast<int>(n + 1);
  }
  ADD_FAILURE() << "the salvage made too few calls of that kind";
  // Call numbers start at 1, so 0 names no call.
  return 0;
}

TEST_F(Salvage, EachProblemIsNamedAndNothingIsWrittenBeforeTheRawFileIsKnownWhole) {
  const Bytes example = test::Fixture("example94");
  const Bytes abc = test::Text("abc");
  // A raw file larger than the head that the first read takes, so that
  // reading it takes a read of its own.
  fake::Reset();
  fake::PutFile("source", test::Pattern(kRawSize));
  Item* item = nullptr;
  ASSERT_EQ(VyPakCreateFile(&item, "source", "p"), VYPAK_OK);
  VyPakReleaseItem(item);
  const Bytes large = fake::GetFile("p");
  // The first read takes the head of the package; the second is the first to fetch raw data alone.
  // The small example would not do here, as its raw file already fits in the head.
  const int rawRead = NthCallOfSalvage(large, Call::kRead, 2);
  // Both numbers hold only for cases that prepare the fake as NthCallOfSalvage does: a reset, then
  // the one package stored as "p".
  const int firstWrite = NthCallOfSalvage(example, Call::kWrite, 1);
  struct Case {
    const char* what;
    // Runs after the reset and just before the salvage. The lambdas capture the packages and call
    // numbers above by reference, so those must outlive the table.
    std::function<void()> setUp;
    SalvageError error;
    IoResult reason;
    uint64_t available;  // for kRawFileCut
    bool destinationExists;
    Bytes destination;  // when it exists
  } cases[] = {
      {"the worked example", [&] { fake::PutFile("p", example); }, SalvageError::kNone,
       IoResult::kOk, 0, true, abc},
      {"reads of one byte at a time",
       [&] {
         fake::PutFile("p", example);
         fake::SetReadChunk(1);
       },
       SalvageError::kNone, IoResult::kOk, 0, true, abc},
      {"a read-only package",
       [&] {
         fake::PutFile("p", example);
         fake::SetReadOnly("p", true);
       },
       SalvageError::kNone, IoResult::kOk, 0, true, abc},
      {"the header alone, which no reader takes for a package",
       [&] { fake::PutFile("p", test::Fixture("empty16")); }, SalvageError::kNoHeader,
       IoResult::kOk, 0, false, {}},
      {"a longer destination is cut",
       [&] {
         // The old 100 bytes must shrink to the 3 of the raw file, with no old tail left behind.
         fake::PutFile("p", example);
         fake::PutFile("out", test::Pattern(100));
       },
       SalvageError::kNone, IoResult::kOk, 0, true, abc},
      {"no package", [] {}, SalvageError::kOpenPackage, IoResult::kOther, 0, false, {}},
      {"a plain file", [] { fake::PutFile("p", test::Text("just some text, no header")); },
       SalvageError::kNoHeader, IoResult::kOk, 0, false, {}},
      {"shorter than a header", [&] { fake::PutFile("p", Bytes(example.begin(), example.begin() + 15)); },
       SalvageError::kNoHeader, IoResult::kOk, 0, false, {}},
      {"the raw file area cut", [&] { fake::PutFile("p", Bytes(example.begin(), example.begin() + 18)); },
       SalvageError::kRawFileCut, IoResult::kOk, 2, false, {}},
      {"the destination refused",
       [&] {
         fake::PutFile("p", example);
         fake::PutFile("out", test::Text("kept"));
         fake::SetReadOnly("out", true);
       },
       SalvageError::kOpenDestination, IoResult::kAccessDenied, 0, true, test::Text("kept")},
      {"the destination is the package",
       [&] {
         fake::PutFile("p", example);
         // Makes both names lead to one file. The salvage must notice before it truncates the
         // destination, or it would destroy the package it reads from; the expected content is the
         // untouched package.
         fake::Link("p", "out");
       },
       SalvageError::kSameFile, IoResult::kOk, 0, true, example},
      {"the raw file cannot be read",
       [&] {
         // The destination has been opened by the time the raw data is read, so the failure leaves
         // an empty "out" behind. In the cases with a bad header or a cut raw file, "out" must not
         // exist at all.
         fake::PutFile("p", large);
         fake::InjectFault({rawRead, FaultKind::kFail, IoResult::kOther});
       },
       SalvageError::kReadPackage, IoResult::kOther, 0, true, {}},
      {"no space for the raw file",
       [&] {
         fake::PutFile("p", example);
         fake::InjectFault({firstWrite, FaultKind::kFail, IoResult::kNoSpace});
       },
       SalvageError::kWriteDestination, IoResult::kNoSpace, 0, true, {}},
      {"a write that writes nothing",
       [&] {
         // A write that reports success but takes no bytes has to end the salvage, since trying
         // again would never finish. It is reported as kNoSpace although the fault itself carries
         // kOk.
         fake::PutFile("p", example);
         fake::InjectFault({firstWrite, FaultKind::kZero, IoResult::kOk, true});
       },
       SalvageError::kWriteDestination, IoResult::kNoSpace, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    c.setUp();
    const Bytes before = fake::Exists("p") ? fake::GetFile("p") : Bytes{};
    const SalvageOutcome outcome = SalvageRawFile("p", "out");
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.reason, c.reason);
    if (c.error == SalvageError::kRawFileCut) {
      // The one case of this kind cuts the example to 18 bytes: its header still promises 3 raw
      // bytes, and 18 - 16 = 2 are there.
      EXPECT_EQ(outcome.rawSize, 3u);
      EXPECT_EQ(outcome.available, c.available);
    }
    // ASSERT, so that the content of "out" is not asked for when its existence is not as expected.
    // A failure here ends the whole test, not just this case.
    ASSERT_EQ(fake::Exists("out"), c.destinationExists);
    if (c.destinationExists) EXPECT_EQ(fake::GetFile("out"), c.destination);
    if (fake::Exists("p")) EXPECT_EQ(fake::GetFile("p"), before);  // the package is only read
    EXPECT_EQ(fake::OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace vypak
