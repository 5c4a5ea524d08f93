// Recognition over the test file layer: failures that real files cannot
// give on demand.
#include <gtest/gtest.h>

#include "fake_file_system.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using fake::Fault;
using fake::FaultKind;
using test::Bytes;

// Runs VyPakIsVydepotFile against the fake file layer, failing one chosen call per case, and
// checks the status and that no handle stays open.
class RecognizeFault : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { EXPECT_EQ(fake::OpenHandles(), 0); }
};

TEST_F(RecognizeFault, EachFailingStepGivesItsStatus) {
  struct Case {
    const char* what;
    Fault fault;
    VyPakStatus expected;
  } cases[] = {
      {"open refused for access", {1, FaultKind::kFail, IoResult::kAccessDenied}, VYPAK_ACCESS_ERROR},
      {"open failed otherwise", {1, FaultKind::kFail, IoResult::kOther}, VYPAK_OPEN_ERROR},
      {"size unavailable", {2, FaultKind::kFail, IoResult::kOther}, VYPAK_ACCESS_ERROR},
      {"read fails", {3, FaultKind::kFail, IoResult::kOther}, VYPAK_INVALID_PACKAGE},
      {"read delivers nothing", {3, FaultKind::kZero}, VYPAK_INVALID_PACKAGE},
      {"no fault", {0}, VYPAK_OK},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not per case, so the reset here restarts the call numbering and
    // drops the previous fault.
    fake::Reset();
    fake::PutFile("p", test::Fixture("example94"));
    // nth counts file layer calls from 1: open is 1, size 2, the first read 3. Zero injects
    // nothing.
    if (c.fault.nth) fake::InjectFault(c.fault);
    EXPECT_EQ(VyPakIsVydepotFile("p"), c.expected) << c.what;
    EXPECT_EQ(fake::OpenHandles(), 0) << c.what;
  }
}

TEST_F(RecognizeFault, ReadsDeliveredOneByteAtATimeStillRecognise) {
  fake::PutFile("p", test::Fixture("example94"));
  // A single-byte delivery must lead to further reads, unlike the kZero case, which fails.
  fake::SetReadChunk(1);
  EXPECT_EQ(VyPakIsVydepotFile("p"), VYPAK_OK);
}

}  // namespace
}  // namespace vypak
