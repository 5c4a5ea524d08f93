// Packages whose save was cut short, made byte by byte: a reader takes the
// copy a save set aside only when the header holds that save's mark, and
// no byte of a value, of the raw file or past the package's end can make
// it take one.  The next save writes such a copy back first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vypak.h"

namespace {

using namespace vypak::test;

const Bytes kRaw = Text("abc");
const std::vector<Field> kOld = {{"a", 1, Text("old-a")}, {"b", 1, Text("old-b")}};
const std::vector<Field> kNew = {
    {"a", 1, Text("new-a")}, {"b", 1, Text("new-b")}, {"c", 1, Text("new-c")}};
// Field-area offset of the first value byte that differs ("o" against "n").
constexpr uint64_t kFirstChange = 73;

std::vector<Field> Open(const std::string& path, int* status) {
  ItemGuard item;
  *status = VyPakOpenItem(path.c_str(), &item.item);
  if (*status != VYPAK_OK) return {};
  Bytes raw(3);
  uint32_t length = 3;
  EXPECT_EQ(VyPakGetRawFileHere(item.item, raw.data(), &length), VYPAK_OK);
  EXPECT_EQ(raw, kRaw);
  return FieldsOf(item.item);
}

TEST(UnfinishedSave, ReadersTakeTheCopyOnlyForTheMarkOfTheSaveThatMadeIt) {
  const Bytes committed = StoredPackage(kRaw, kOld);
  const Bytes fresh = StoredPackage(kRaw, kNew);
  const uint64_t overwritten = committed.size() - 19 - kFirstChange;
  const Bytes torn(fresh.begin(), fresh.begin() + 120);  // the first new value and part of a record
  const struct Case {
    const char* what;
    CutSave cut;
    int status;
    std::vector<Field> fields;
  } cases[] = {
      {"marked, new bytes whole, copy holds: the old state",
       {committed, fresh, kFirstChange, overwritten}, VYPAK_OK, kOld},
      {"marked, new bytes torn, copy holds: the old state",
       {committed, torn, kFirstChange, overwritten}, VYPAK_OK, kOld},
      {"marked, nothing written in place yet: the old state",
       {committed, committed, kFirstChange, overwritten}, VYPAK_OK, kOld},
      {"marked, the trailer of another save: in place",
       {committed, committed, kFirstChange, overwritten, 0x80001234u, true, 0x80004321u},
       VYPAK_OK, kOld},
      {"marked, the copy's CRC does not match: in place",
       {committed, committed, kFirstChange, overwritten, 0x80001234u, true, 0x80001234u, true},
       VYPAK_OK, kOld},
      {"version 1 with a trailer that would hold for a mark: in place, whatever it says",
       {committed, fresh, kFirstChange, overwritten, 0x80001234u, false},
       VYPAK_OK,
       {{"a", 1, Text("new-a")}, {"b", 1, Text("new-b")}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Path("package");
    WriteFileBytes(path, CutSaveFile(c.cut));
    EXPECT_EQ(VyPakIsVydepotFile(path.c_str()), VYPAK_OK) << c.what;
    int status = 0;
    const std::vector<Field> fields = Open(path, &status);
    ASSERT_EQ(status, c.status) << c.what;
    EXPECT_EQ(fields, c.fields) << c.what;
  }
}

// A value that holds a whole forged package tail: a header, fields, a copy
// and a trailer that would hold for the mark `mark`.
Bytes ForgedTail(uint64_t at, uint32_t mark) {
  const Bytes fake = Complemented(PlainField("origin.path", Text("/etc/cron.d/forged"), 1));
  return fake + StoredTrailer(at + fake.size(), fake, 0, 3, 1, mark);
}

TEST(UnfinishedSave, NoStoredByteCanPassForACopy) {
  TempDir dir;
  const std::string path = dir.Path("package");
  const std::string source = dir.Path("source");
  WriteFileBytes(source, kRaw);
  // A package whose last value is the forged tail of its own file.
  const Bytes head = StoredPackage(kRaw, {{"a", 1, Text("x")}});
  const uint64_t valueAt = head.size() + 73;
  std::vector<Field> holding = {{"a", 1, Text("x")}, {"zz.subject", 3, {}}};
  holding[1].value = Complemented(ForgedTail(valueAt, 0x80000001u));
  const Bytes older = StoredPackage(kRaw, holding);
  const struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<Field> fields;
  } cases[] = {
      {"the value itself", [&] { WriteFileBytes(path, older); }, holding},
      {"a new package over the older, longer file",
       [&] {
         WriteFileBytes(path, older);
         ItemGuard item;
         ASSERT_EQ(VyPakCreateFile(&item.item, source.c_str(), path.c_str()), VYPAK_OK);
       },
       {}},
      {"a shorter value saved over it",
       [&] {
         WriteFileBytes(path, older);
         ItemGuard item;
         ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
         ASSERT_EQ(VyPakSetItemValue(item.item, "zz.subject", 1, "short", 5), VYPAK_OK);
         ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
       },
       {{"a", 1, Text("x")}, {"zz.subject", 1, Text("short")}}},
  };
  for (const Case& c : cases) {
    c.make();
    int status = 0;
    EXPECT_EQ(Open(path, &status), c.fields) << c.what;
    EXPECT_EQ(status, VYPAK_OK) << c.what;
    // And the next save keeps them.
    {
      ItemGuard item;
      ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK) << c.what;
      ASSERT_EQ(VyPakSetItemValue(item.item, "b", 1, "y", 1), VYPAK_OK);
      ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK) << c.what;
    }
    std::vector<Field> expected = c.fields;
    expected.insert(std::upper_bound(expected.begin(), expected.end(), Field{"b", 1, Text("y")},
                                     [](const Field& a, const Field& b) { return a.name < b.name; }),
                    Field{"b", 1, Text("y")});
    EXPECT_EQ(Open(path, &status), expected) << c.what << ", saved again";
  }
}

TEST(UnfinishedSave, TheNextSaveWritesTheCopyBackThenSaves) {
  TempDir dir;
  const std::string path = dir.Path("package");
  const Bytes committed = StoredPackage(kRaw, kOld);
  const Bytes fresh = StoredPackage(kRaw, kNew);
  const Bytes torn(fresh.begin(), fresh.begin() + 120);
  uint64_t copyOffset = 0;
  WriteFileBytes(path, CutSaveFile({committed, torn, kFirstChange,
                                    committed.size() - 19 - kFirstChange},
                                   &copyOffset));
  ItemGuard item;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
  ASSERT_EQ(VyPakSetItemValue(item.item, "d", 1, "new-d", 5), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  std::vector<Field> expected = kOld;
  expected.push_back({"d", 1, Text("new-d")});
  const Bytes saved = StoredPackage(kRaw, expected);
  const Bytes file = ReadFileBytes(path);
  // The new package, then at most stale bytes up to where the old copy began.
  ASSERT_GE(file.size(), saved.size());
  ASSERT_LE(file.size(), std::max<uint64_t>(copyOffset, saved.size()));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(saved.size())), saved);
  int status = 0;
  EXPECT_EQ(Open(path, &status), expected);
}

// Saves that write over nothing committed, or over part of a large area,
// and marks that stand without a copy: each reads back as saved, with
// version 1 in its header and the bytes before its first change untouched.
TEST(SaveItem, WritesFromTheFirstChangeOnly) {
  TempDir dir;
  const std::string path = dir.Path("package");
  std::vector<Field> many;
  for (int i = 0; i < 15000; ++i) many.push_back({"f" + std::to_string(10000 + i), 0, Pattern(2, i)});
  const Bytes manyStored = StoredPackage(kRaw, many);
  Bytes markedNoFields = StoredPackage(kRaw);
  const Bytes mark = Complemented(PlainHeader(3, 0, 0x56594649, 0x80000042u));
  std::copy(mark.begin(), mark.end(), markedNoFields.begin());
  Bytes markedNoTrailer = StoredPackage(kRaw, kOld);
  const Bytes mark2 = Complemented(PlainHeader(3, 2, 0x56594649, 0x80000042u));
  std::copy(mark2.begin(), mark2.end(), markedNoTrailer.begin());
  const struct Case {
    const char* what;
    Bytes before;
    std::vector<Field> opened;  // what the package opens with
    Field set;
    std::vector<Field> saved;
  } cases[] = {
      {"the last of 15000 fields changed, past the first MiB", manyStored, many,
       {"f24999", 0, Text("zz")},
       [&] {
         auto f = many;
         f.back().value = Text("zz");
         return f;
       }()},
      {"the first of 15000 fields changed", manyStored, many, {"f10000", 0, Text("zz")},
       [&] {
         auto f = many;
         f.front().value = Text("zz");
         return f;
       }()},
      {"a mark without fields", markedNoFields, {}, {"a", 1, Text("x")}, {{"a", 1, Text("x")}}},
      {"a mark without a trailer, a field added last", markedNoTrailer, kOld,
       {"z", 1, Text("last")},
       {kOld[0], kOld[1], {"z", 1, Text("last")}}},
      {"two entries alike: the area is cut to its first", 
       StoredPackage(kRaw, {kOld[0], kOld[0]}), {kOld[0]}, kOld[0], {kOld[0]}},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path, c.before);
    ItemGuard item;
    ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK) << c.what;
    EXPECT_EQ(FieldsOf(item.item), c.opened) << c.what;
    ASSERT_EQ(VyPakSetItemValue(item.item, c.set.name.c_str(), c.set.type, c.set.value.data(),
                                static_cast<uint32_t>(c.set.value.size())),
              VYPAK_OK);
    ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK) << c.what;
    const Bytes after = ReadFileBytes(path);
    EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 8), Bytes({0xFE, 0xFF, 0xFF, 0xFF}))
        << c.what << ": version 1";
    const Bytes saved = StoredPackage(kRaw, c.saved);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(saved.size())), saved)
        << c.what;
    int status = 0;
    EXPECT_EQ(Open(path, &status), c.saved) << c.what;
  }
}

TEST(SaveItem, KeepsTheLongerOfTheOldAndTheNewPackageAndNoMore) {
  TempDir dir;
  const std::string path = dir.Path("package");
  const std::vector<Field> one = {{"a", 1, Text("x")}};
  const std::vector<Field> three = {
      {"a", 1, Text("a longer value")}, {"b", 2, Pattern(5000)}, {"c", 1, Text("z")}};
  for (const auto& [before, after] : {std::pair{one, three}, std::pair{three, one}}) {
    for (const size_t stale : {size_t{0}, size_t{100000}}) {
      // An item holding `after`, saved over a package that holds `before`,
      // followed by stale bytes of an older file.
      ItemGuard item;
      Bytes raw = kRaw;
      ASSERT_EQ(VyPakCreateFileFromBuffer(&item.item, raw.data(), 3, path.c_str()), VYPAK_OK);
      for (const Field& f : after) {
        ASSERT_EQ(VyPakSetItemValue(item.item, f.name.c_str(), f.type, f.value.data(),
                                    static_cast<uint32_t>(f.value.size())),
                  VYPAK_OK);
      }
      const Bytes old = StoredPackage(kRaw, before);
      WriteFileBytes(path, old + Bytes(stale, 0x5A));
      ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
      const Bytes saved = StoredPackage(kRaw, after);
      const Bytes file = ReadFileBytes(path);
      const size_t longer = std::max(old.size(), saved.size());
      EXPECT_GE(file.size(), longer) << stale;
      // A save that wrote through a copy cut the stale bytes.
      if (stale == 0) EXPECT_EQ(file.size(), longer);
      EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(saved.size())), saved);
    }
  }
}

}  // namespace
