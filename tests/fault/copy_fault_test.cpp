// The chunked, complementing copy between a package and another file, seen
// through the calls it makes on the test file layer: at most 32767 bytes a
// pass, never more than remain, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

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

const Bytes kField = test::PlainField("origin", test::Text("C:\\x.exe"), 1);

enum class Direction { kUnpack, kCreate };

// A fresh file system for one copy of `raw`: a package with one field behind
// the raw file (so that reading too far would show), or a source file.
void Prepare(Direction direction, const Bytes& raw) {
  fake::Reset();
  if (direction == Direction::kUnpack) {
    fake::PutFile("p", test::Complemented(test::PlainHeader(static_cast<uint32_t>(raw.size()), 1) +
                                          raw + kField));
  } else {
    fake::PutFile("s", raw);
  }
}

// Copies the raw file one way; for unpacking `item` is the package's item.
VyPakStatus Copy(Direction direction, Item* item) {
  if (direction == Direction::kUnpack) return VyPakUnpackageItem(item, "d");
  Item* created = nullptr;
  const VyPakStatus status = VyPakCreateFile(&created, "s", "d");
  VyPakReleaseItem(created);
  return status;
}

// The copied bytes as they stand in "d", without the header a new package
// starts with.
Bytes Copied(Direction direction) {
  Bytes d = fake::GetFile("d");
  if (direction == Direction::kUnpack) return d;
  return test::Complemented(Bytes(d.begin() + std::min<size_t>(16, d.size()), d.end()));
}

TEST(CopyComplemented, PassesOfAtMost32767BytesAndNoMoreThanRemain) {
  const struct {
    size_t size;
    std::vector<size_t> passes;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {32766, {32766}},
      {32767, {32767}},
      {32768, {32767, 1}},
      {100000, {32767, 32767, 32767, 1699}},
  };
  const struct {
    const char* what;
    Direction direction;
  } directions[] = {
      {"package to destination", Direction::kUnpack},
      {"source to package", Direction::kCreate},
  };
  for (const auto& way : directions) {
    // Creating writes the header first, with a write of its own.
    const int before = way.direction == Direction::kCreate ? 1 : 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.what) + ", " + std::to_string(c.size) + " bytes");
      const Bytes raw = test::Pattern(c.size, static_cast<uint32_t>(c.size));
      Prepare(way.direction, raw);
      ItemHandle item;
      if (way.direction == Direction::kUnpack) {
        Item* opened = nullptr;
        // A package of an empty raw file with one field is still a package.
        ASSERT_EQ(VyPakOpenItem("p", &opened), VYPAK_OK);
        item.reset(opened);
      }
      const size_t start = fake::CallRecords().size();
      ASSERT_EQ(Copy(way.direction, item.get()), VYPAK_OK);
      EXPECT_EQ(Copied(way.direction), raw);
      std::vector<size_t> reads, writes;
      const std::vector<fake::CallRecord> records = fake::CallRecords();
      for (size_t i = start; i < records.size(); ++i) {
        if (records[i].call == Call::kRead) reads.push_back(records[i].asked);
        if (records[i].call == Call::kWrite) writes.push_back(records[i].asked);
      }
      EXPECT_EQ(reads, c.passes) << "bytes asked of each read";
      if (way.direction == Direction::kCreate) writes.erase(writes.begin());  // the header
      EXPECT_EQ(writes, c.passes) << "bytes asked of each write";

      // The size of each pass: make the write of that pass fail and see how
      // far the copy got.  The fault is placed by the log of the run above.
      const std::vector<Call> log = fake::CallLog();
      for (size_t pass = 0; pass < c.passes.size(); ++pass) {
        Prepare(way.direction, raw);
        if (way.direction == Direction::kUnpack) {
          // Open the item again, so that the call numbers match the log.
          Item* opened = nullptr;
          ASSERT_EQ(VyPakOpenItem("p", &opened), VYPAK_OK);
          item.reset(opened);
        }
        const int nth = fake::NumberOf(log, Call::kWrite, before + static_cast<int>(pass) + 1);
        ASSERT_NE(nth, 0);
        fake::InjectFault({nth, FaultKind::kFail, IoResult::kNoSpace});
        EXPECT_EQ(Copy(way.direction, item.get()), VYPAK_DISK_FULL) << "pass " << pass;
        const size_t expected =
            std::accumulate(c.passes.begin(), c.passes.begin() + static_cast<long>(pass), size_t{0});
        EXPECT_EQ(Copied(way.direction), Bytes(raw.begin(), raw.begin() + static_cast<long>(expected)))
            << "pass " << pass;
        EXPECT_EQ(fake::OpenHandles(), 0);
      }
    }
  }
}

TEST(CopyComplemented, ReadsOfOneByteFillEachPass) {
  const Bytes raw = test::Pattern(100000);
  for (const Direction direction : {Direction::kUnpack, Direction::kCreate}) {
    Prepare(direction, raw);
    ItemHandle item;
    if (direction == Direction::kUnpack) {
      Item* opened = nullptr;
      ASSERT_EQ(VyPakOpenItem("p", &opened), VYPAK_OK);
      item.reset(opened);
    }
    fake::SetReadChunk(1);
    const long writesBefore = fake::CountOf(Call::kWrite);
    ASSERT_EQ(Copy(direction, item.get()), VYPAK_OK);
    EXPECT_EQ(Copied(direction), raw);
    // Still four passes: the short reads are gathered into full ones.
    EXPECT_EQ(fake::CountOf(Call::kWrite) - writesBefore, direction == Direction::kCreate ? 5 : 4);
    EXPECT_EQ(fake::OpenHandles(), 0);
  }
}

}  // namespace
}  // namespace vypak
