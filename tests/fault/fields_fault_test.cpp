// Field calls under the failing allocator: what lack of memory leaves of an
// item, and which calls allocate at all.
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

using test::Bytes;
using test::Field;
using test::FieldsOf;

class FieldsFault : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::SetQuietBookkeeping(true);
    Bytes raw = test::Text("raw");
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item_, raw.data(), 3, "pkg"), VYPAK_OK);
  }
  void TearDown() override {
    alloc::Disarm();
    VyPakReleaseItem(item_);
  }

  VyPakStatus Set(const std::string& name, int32_t type, const Bytes& value) {
    return VyPakSetItemValue(item_, name.c_str(), type, value.data(),
                             static_cast<uint32_t>(value.size()));
  }

  // Fails the 1st, 2nd, ... allocation of `call` until it succeeds; each
  // failure must give VYPAK_OUT_OF_MEMORY, hold no memory, and leave the
  // fields as they were.  Returns the number of failures.
  template <typename Call>
  int FailEachAllocation(Call call) {
    const std::vector<Field> before = FieldsOf(item_);
    for (long n = 1;; ++n) {
      alloc::Arm(n);
      const VyPakStatus status = call();
      const bool failed = alloc::Failed();
      const long live = alloc::LiveBlocks();
      alloc::Disarm();
      if (!failed) {
        EXPECT_EQ(status, VYPAK_OK);
        return static_cast<int>(n - 1);
      }
      EXPECT_EQ(status, VYPAK_OUT_OF_MEMORY) << "allocation " << n;
      EXPECT_EQ(live, 0) << "allocation " << n;
      EXPECT_EQ(FieldsOf(item_), before) << "allocation " << n;
      if (n > 100) {
        ADD_FAILURE() << "never succeeds";
        return 0;
      }
    }
  }

  Item* item_ = nullptr;
};

TEST_F(FieldsFault, NewNameWithoutMemoryIsNotAdded) {
  // Sixteen fields fill the first blocks of the table, so the seventeenth
  // also needs larger ones.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(Set("f" + std::to_string(100 + i), i, test::Pattern(10, static_cast<uint32_t>(i))),
              VYPAK_OK);
  }
  const Bytes value = test::Pattern(500, 99);
  EXPECT_GE(FailEachAllocation([&] { return Set("e-new", 4, value); }), 2);
  const std::vector<Field> fields = FieldsOf(item_);
  ASSERT_EQ(fields.size(), 17u);
  EXPECT_EQ(fields[0], (Field{"e-new", 4, value})) << "added once memory was there";
}

TEST_F(FieldsFault, ValueOfAnotherLengthWithoutMemoryKeepsTheOldOne) {
  ASSERT_EQ(Set("a", 1, test::Text("old value")), VYPAK_OK);
  ASSERT_EQ(Set("b", 2, test::Text("other")), VYPAK_OK);
  // Values of up to 16 bytes live inside the field and need no block.
  for (size_t length : {3, 20, 100000}) {
    const Bytes value = test::Pattern(length, 5);
    const int points = FailEachAllocation([&] { return Set("a", 9, value); });
    if (length > 16) {
      EXPECT_GE(points, 1) << length;
    } else {
      EXPECT_EQ(points, 0) << length;
    }
    EXPECT_EQ(FieldsOf(item_),
              (std::vector<Field>{{"a", 9, value}, {"b", 2, test::Text("other")}}));
    ASSERT_EQ(Set("a", 1, test::Text("old value")), VYPAK_OK);
  }
}

TEST_F(FieldsFault, ValueOfTheSameLengthAndQueriesAllocateNothing) {
  ASSERT_EQ(Set("a", 1, test::Text("12345")), VYPAK_OK);
  uint8_t buffer[8];
  uint32_t capacity = 8;
  uint32_t zero = 0;
  alloc::Arm(1, true);  // every allocation fails
  const VyPakStatus set = VyPakSetItemValue(item_, "a", 2, "abcde", 5);
  const VyPakStatus query = VyPakQueryItemValue(item_, "a", 2, buffer, &capacity);
  const VyPakStatus size = VyPakQueryItemValue(item_, "a", 2, nullptr, &zero);
  const VyPakStatus missing = VyPakQueryItemValue(item_, "missing", 2, buffer, &capacity);
  const bool failed = alloc::Failed();
  alloc::Disarm();
  EXPECT_EQ(set, VYPAK_OK);
  EXPECT_EQ(query, VYPAK_OK);
  EXPECT_EQ(size, VYPAK_BUFFER_TOO_SMALL);
  EXPECT_EQ(missing, VYPAK_NO_SUCH_FIELD);
  EXPECT_FALSE(failed);
  EXPECT_EQ(FieldsOf(item_), (std::vector<Field>{{"a", 2, test::Text("abcde")}}));
}

TEST_F(FieldsFault, InfoWithoutMemoryLeavesTheOutParameters) {
  for (bool withFields : {false, true}) {
    if (withFields) {
      ASSERT_EQ(Set("b", 1, test::Text("x")), VYPAK_OK);
      ASSERT_EQ(Set("a", 1, test::Text("y")), VYPAK_OK);
    }
    uint32_t count = 77;
    ItemFieldInfo* info = test::kSentinelInfo;
    alloc::Arm(1);
    EXPECT_EQ(VyPakGetItemFieldInfo(item_, &count, &info), VYPAK_OUT_OF_MEMORY) << withFields;
    EXPECT_EQ(alloc::LiveBlocks(), 0);
    alloc::Disarm();
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(info, test::kSentinelInfo);
    // One array, freed by its own export.
    alloc::Arm(0);
    ASSERT_EQ(VyPakGetItemFieldInfo(item_, &count, &info), VYPAK_OK);
    EXPECT_EQ(alloc::Allocations(), 1);
    EXPECT_EQ(VyPakFreeItemFieldInfo(info), VYPAK_OK);
    EXPECT_EQ(alloc::LiveBlocks(), 0);
    alloc::Disarm();
  }
}

}  // namespace
}  // namespace vypak
