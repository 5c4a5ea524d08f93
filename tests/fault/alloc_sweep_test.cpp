// Fails the N-th allocation of every export, for N = 1, 2, ... until the
// export gets through, once and for good, and checks what follows: the
// status is VYPAK_OUT_OF_MEMORY (VYPAK_INVALID_PACKAGE for a field that
// cannot be held while a package is opened), no block stays allocated, no
// handle stays open, no item is handed out, and an item the export works on
// keeps its fields as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "fake_file_system.h"
#include "sweep_support.h"
#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using sweep::FieldValue;
using sweep::Package;
using sweep::WithFields;
using test::Bytes;
using test::kSentinelItem;

// One export in one situation.  `prepare` runs uncounted; `call` runs with
// the allocator armed and must release, while still armed, whatever the
// call handed out; `expected` gives the status of a failed allocation;
// `check` runs uncounted afterwards.
struct Case {
  std::string name;
  std::function<void()> prepare;
  std::function<VyPakStatus()> call;
  std::function<VyPakStatus()> expected;
  std::function<void(VyPakStatus)> check;
  bool keepsOnSuccess = false;  // a successful call leaves its blocks in the item
};

// Returns the number of allocations the export made when none failed.
long Sweep(const Case& c, int& points) {
  long allocations = 0;
  for (bool persistent : {false, true}) {
    for (long n = 1;; ++n) {
      fake::Reset();
      fake::SetQuietBookkeeping(true);
      c.prepare();
      alloc::Arm(n, persistent);
      const VyPakStatus status = c.call();
      const long live = alloc::LiveBlocks();
      const bool failed = alloc::Failed();
      const long made = alloc::Allocations();
      alloc::Disarm();
      const std::string where = c.name + ", allocation " + std::to_string(n) +
                                (persistent ? " and later" : "") + " failing";
      EXPECT_EQ(fake::OpenHandles(), 0) << where;
      if (failed || !c.keepsOnSuccess) EXPECT_EQ(live, 0) << where << ": blocks left allocated";
      c.check(status);
      if (!failed) {
        EXPECT_EQ(status, VYPAK_OK) << c.name << " with enough memory";
        allocations = made;
        break;
      }
      ++points;
      EXPECT_EQ(status, c.expected()) << where;
      if (::testing::Test::HasFailure() || n > 100000) return allocations;
    }
  }
  return allocations;
}

void Report(const char* exportName, int points) {
  std::printf("[ sweep    ] %s: %d allocation fault points\n", exportName, points);
}

// Forty fields stored out of name order, so that the table grows its index
// and sorts when the order is asked for.
Package ManyFields() {
  Package p{test::Pattern(70000, 4), {}};
  for (int i = 39; i >= 0; --i) {
    p.fields.push_back({"field" + std::to_string(i), i % 3, test::Pattern(10 + i, i)});
  }
  return p;
}

struct World {
  Item* item = nullptr;
  Item* out = nullptr;
  std::vector<FieldValue> before;
  Bytes buffer;
  Bytes package;
};
World w;

void Fresh() {
  VyPakReleaseItem(w.item);
  w = World{};
  w.out = kSentinelItem;
}

Item* Opened(const Bytes& stored) {
  fake::PutFile("pkg", stored);
  Item* item = nullptr;
  EXPECT_EQ(VyPakOpenItem("pkg", &item), VYPAK_OK);
  return item;
}

// Hands back the item the call gave out, released, and whether it was null.
VyPakStatus TakeOut(VyPakStatus status) {
  if (status != VYPAK_OK) {
    EXPECT_EQ(w.out, nullptr) << "item handed out by a failed call";
  } else {
    VyPakReleaseItem(w.out);
  }
  w.out = nullptr;
  return status;
}

VyPakStatus OutOfMemory() { return VYPAK_OUT_OF_MEMORY; }

TEST(AllocSweep, CreateFile) {
  int points = 0;
  for (size_t size : {size_t{3}, size_t{100000}}) {
    Sweep({"CreateFile of " + std::to_string(size) + " bytes",
           [size] {
             Fresh();
             fake::PutFile("src", test::Pattern(size));
           },
           [] { return TakeOut(VyPakCreateFile(&w.out, "src", "pkg")); }, OutOfMemory,
           [](VyPakStatus) {}},
          points);
  }
  Report("VyPakCreateFile", points);
}

TEST(AllocSweep, CreateFileFromBuffer) {
  int points = 0;
  Sweep({"CreateFileFromBuffer",
         [] {
           Fresh();
           w.buffer = test::Pattern(1000);
         },
         [] {
           return TakeOut(VyPakCreateFileFromBuffer(&w.out, w.buffer.data(),
                                                    static_cast<uint32_t>(w.buffer.size()), "pkg"));
         },
         OutOfMemory,
         [](VyPakStatus s) {
           // No header was written, so the buffer is as it was.
           if (s == VYPAK_OUT_OF_MEMORY) EXPECT_EQ(w.buffer, test::Pattern(1000));
         }},
        points);
  Report("VyPakCreateFileFromBuffer", points);
}

TEST(AllocSweep, OpenItem) {
  int points = 0;
  struct Named {
    const char* name;
    Package package;
  } packages[] = {{"small", {test::Text("abc"), {}}},
                  {"fields", WithFields()},
                  {"forty fields", ManyFields()}};
  for (const Named& n : packages) {
    const Bytes stored = n.package.Stored();
    const Package p = n.package;
    Sweep({std::string("OpenItem, ") + n.name,
           [stored] {
             Fresh();
             fake::PutFile("pkg", stored);
           },
           [] { return TakeOut(VyPakOpenItem("pkg", &w.out)); },
           // A field that the file holds whole but memory cannot is lack
           // of memory too, not damage.
           OutOfMemory,
           [](VyPakStatus) {}},
          points);
  }
  Report("VyPakOpenItem", points);
}

TEST(AllocSweep, SaveItem) {
  int points = 0;
  Sweep({"SaveItem",
         [] {
           Fresh();
           w.item = Opened(WithFields().Stored());
           VyPakSetItemValue(w.item, "new", 1, "value", 5);
           w.before = sweep::Fields(w.item);
           w.package = fake::GetFile("pkg");
         },
         [] { return VyPakSaveItem(w.item); }, OutOfMemory,
         [](VyPakStatus s) {
           EXPECT_EQ(sweep::Fields(w.item), w.before);
           // The buffer comes before the package is opened.
           if (s != VYPAK_OK) EXPECT_EQ(fake::GetFile("pkg"), w.package);
         }},
        points);
  Report("VyPakSaveItem", points);
}

TEST(AllocSweep, SetItemValue) {
  int points = 0;
  struct Named {
    const char* name;
    Package package;
    const char* field;
    uint32_t length;
  } cases[] = {
      {"new name in an empty table", {test::Text("abc"), {}}, "k", 4},
      {"new name among forty", ManyFields(), "zz", 100},
      {"new name that sorts first", ManyFields(), "A", 1},
      {"other length", WithFields(), "Name", 3},
      {"same length", WithFields(), "Name", 10},
      {"long name", WithFields(), nullptr, 7},
  };
  const std::string longName(200, 'x');
  for (const Named& c : cases) {
    const Bytes stored = c.package.Stored();
    const std::string field = c.field ? c.field : longName;
    const uint32_t length = c.length;
    Sweep({std::string("SetItemValue, ") + c.name,
           [stored] {
             Fresh();
             w.item = Opened(stored);
             w.before = sweep::Fields(w.item);
             w.buffer = test::Pattern(1000, 77);
           },
           [field, length] {
             return VyPakSetItemValue(w.item, field.c_str(), 5, w.buffer.data(), length);
           },
           OutOfMemory,
           [field, length](VyPakStatus s) {
             if (s != VYPAK_OK) {
               EXPECT_EQ(sweep::Fields(w.item), w.before) << "a failed set changed the table";
               return;
             }
             uint32_t capacity = length;
             Bytes got(length);
             EXPECT_EQ(VyPakQueryItemValue(w.item, field.c_str(), 5, got.data(), &capacity),
                       VYPAK_OK);
             EXPECT_EQ(got, Bytes(w.buffer.begin(), w.buffer.begin() + length));
           },
           true},
          points);
  }
  Report("VyPakSetItemValue", points);
}

TEST(AllocSweep, GetItemFieldInfo) {
  int points = 0;
  for (const Package& p : {Package{test::Text("abc"), {}}, ManyFields()}) {
    const Bytes stored = p.Stored();
    static uint32_t count;
    static ItemFieldInfo* info;
    Sweep({"GetItemFieldInfo",
           [stored] {
             Fresh();
             w.item = Opened(stored);
             count = 12345;
             info = reinterpret_cast<ItemFieldInfo*>(uintptr_t{0x5678});
           },
           [] {
             const VyPakStatus s = VyPakGetItemFieldInfo(w.item, &count, &info);
             if (s == VYPAK_OK) VyPakFreeItemFieldInfo(info);
             return s;
           },
           OutOfMemory,
           [](VyPakStatus s) {
             if (s == VYPAK_OK) return;
             EXPECT_EQ(count, 12345u) << "count set by a failed call";
             EXPECT_EQ(info, reinterpret_cast<ItemFieldInfo*>(uintptr_t{0x5678}));
           }},
          points);
  }
  Report("VyPakGetItemFieldInfo", points);
}

TEST(AllocSweep, UnpackageItem) {
  int points = 0;
  Sweep({"UnpackageItem",
         [] {
           Fresh();
           w.item = Opened(ManyFields().Stored());
         },
         [] { return VyPakUnpackageItem(w.item, "out"); }, OutOfMemory,
         [](VyPakStatus s) {
           // The copy buffer comes before any file is opened.
           if (s != VYPAK_OK) EXPECT_FALSE(fake::Exists("out"));
           if (s == VYPAK_OK) EXPECT_EQ(fake::GetFile("out"), ManyFields().raw);
         }},
        points);
  Report("VyPakUnpackageItem", points);
}

// Sizes and counts that a damaged package claims never turn into blocks of
// that size: what is allocated is bounded by what the file holds.
TEST(AllocSweep, DamagedSizesAskForNoLargeBlock) {
  using test::operator+;
  const Bytes raw = test::Text("0123456789");
  const Bytes field = test::PlainField("name", test::Text("value"), 1);
  const Bytes lengthMax = test::PlainFieldClaiming("name", 0xFFFFFFFF, 1);
  struct Case {
    const char* what;
    Bytes plain;
    VyPakStatus expected;
  } cases[] = {
      {"field count 0xFFFFFFFF", test::PlainHeader(10, 0xFFFFFFFF) + raw + field + field,
       VYPAK_INVALID_PACKAGE},
      {"field length 0xFFFFFFFF", test::PlainHeader(10, 1) + raw + lengthMax, VYPAK_INVALID_PACKAGE},
      {"raw size 0xFFFFFFFF", test::PlainHeader(0xFFFFFFFF, 0) + raw, VYPAK_OK},
      {"raw size past the end, with a field", test::PlainHeader(100000, 1) + raw + field,
       VYPAK_INVALID_PACKAGE},
  };
  for (const Case& c : cases) {
    fake::Reset();
    fake::SetQuietBookkeeping(true);
    fake::PutFile("pkg", test::Complemented(c.plain));
    Item* item = nullptr;
    alloc::Arm(0);
    const VyPakStatus s = VyPakOpenItem("pkg", &item);
    VyPakReleaseItem(item);
    const size_t largest = alloc::LargestRequest();
    const long live = alloc::LiveBlocks();
    alloc::Disarm();
    EXPECT_EQ(s, c.expected) << c.what;
    EXPECT_EQ(live, 0) << c.what;
    // The item, the field buffer and the index, nothing sized by the claim.
    EXPECT_LE(largest, size_t{128} << 10) << c.what;
  }
}

// These allocate nothing, so no allocation fault can reach them.
TEST(AllocSweep, ExportsThatAllocateNothing) {
  fake::Reset();
  fake::SetQuietBookkeeping(true);
  Item* item = Opened(WithFields().Stored());
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  ASSERT_EQ(VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
  Bytes raw(5);
  uint32_t rawLength = 5;
  uint8_t value[16];
  uint32_t length = sizeof value;
  uint8_t header[16] = {};

  alloc::Arm(1, true);
  EXPECT_EQ(VyPakIsVydepotHeaderBuffer(header, sizeof header), 1);
  EXPECT_EQ(VyPakIsVydepotFile("pkg"), VYPAK_OK);
  EXPECT_EQ(VyPakQueryItemValue(item, "Name", 1, value, &length), VYPAK_OK);
  EXPECT_EQ(VyPakGetRawFileHere(item, raw.data(), &rawLength), VYPAK_OK);
  EXPECT_EQ(VyPakFreeItemFieldInfo(info), VYPAK_OK);
  EXPECT_EQ(VyPakReleaseItem(item), VYPAK_OK);
  const long made = alloc::Allocations();
  alloc::Disarm();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(raw, test::Text("hello"));
  EXPECT_EQ(fake::OpenHandles(), 0);
}

}  // namespace
}  // namespace vypak
