// Packages whose save did not finish: the copy of the committed header and
// field area that a save appends before it writes in place, with the
// trailer that ends the file, is what readers take and what the next save
// writes back.  The copies and trailers are made here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "test_support.h"
#include "vypak.h"

namespace {

using namespace vypak::test;

void Put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The 32-byte trailer, stored.
Bytes Trailer(uint64_t copyOffset, uint64_t copyLength, uint32_t rawSize, bool breakCheck) {
  Bytes plain;
  Put64(plain, copyOffset);
  Put64(plain, copyLength);
  Put32(plain, rawSize);
  const Bytes magic = Text("VYPAKRBK");
  Bytes checked = plain + magic;
  Put32(plain, Crc32(checked) ^ (breakCheck ? 1u : 0u));
  return Complemented(plain + magic);
}

const Bytes kRaw = Text("abc");
const std::vector<Field> kOld = {{"a", 1, Text("old-a")}, {"b", 1, Text("old-b")}};
const std::vector<Field> kNew = {
    {"a", 1, Text("new-a")}, {"b", 1, Text("new-b")}, {"c", 1, Text("new-c")}};

Bytes FieldArea(const std::vector<Field>& fields) {
  Bytes area;
  for (const Field& f : fields) area = area + PlainField(f.name, f.value, f.type);
  return area;
}

// A package written over in place up to `inPlace` bytes of the new state,
// with the old state's copy appended after `pad` more bytes.
struct Crash {
  size_t inPlace;       // bytes of the new package that reached the file
  bool breakCheck;      // the trailer fails its check
  bool extraByte;       // a byte after the trailer
  bool foreignCopy = false;  // the copy's header is of another raw size
};

Bytes CrashedPackage(const Crash& c, uint64_t* copyOffset) {
  const Bytes oldPackage = StoredPackage(kRaw, kOld);
  Bytes file = StoredPackage(kRaw, kNew);
  // Torn: the old package's bytes where the new ones did not arrive.
  for (size_t i = c.inPlace; i < file.size(); ++i) {
    file[i] = i < oldPackage.size() ? oldPackage[i] : 0;
  }
  *copyOffset = file.size();
  const Bytes copy = Complemented(PlainHeader(c.foreignCopy ? 4 : 3, 2) + FieldArea(kOld));
  file = file + copy + Trailer(*copyOffset, copy.size(), 3, c.breakCheck);
  if (c.extraByte) file.push_back(0);
  return file;
}

TEST(UnfinishedSave, ReadersTakeTheCopyWhenItsTrailerHolds) {
  const size_t newSize = StoredPackage(kRaw, kNew).size();
  const struct Case {
    const char* what;
    Crash crash;
    int status;
    std::vector<Field> fields;
  } cases[] = {
      {"new state whole, copy whole: the old state", {newSize, false, false}, VYPAK_OK, kOld},
      {"new state torn, copy whole: the old state", {40, false, false}, VYPAK_OK, kOld},
      {"header only, copy whole: the old state", {16, false, false}, VYPAK_OK, kOld},
      {"trailer fails its check: what is in place", {newSize, true, false}, VYPAK_OK, kNew},
      {"trailer does not end the file: what is in place", {newSize, false, true}, VYPAK_OK, kNew},
      {"copy of another package's header: what is in place", {newSize, false, false, true},
       VYPAK_OK, kNew},
      {"torn in place, no trailer that holds: damaged", {40, true, false}, VYPAK_INVALID_PACKAGE,
       {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Path("package");
    uint64_t copyOffset = 0;
    WriteFileBytes(path, CrashedPackage(c.crash, &copyOffset));
    ItemGuard item;
    ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), c.status) << c.what;
    if (c.status != VYPAK_OK) continue;
    EXPECT_EQ(FieldsOf(item.item), c.fields) << c.what;
    Bytes raw(3);
    uint32_t length = 3;
    EXPECT_EQ(VyPakGetRawFileHere(item.item, raw.data(), &length), VYPAK_OK) << c.what;
    EXPECT_EQ(raw, kRaw) << c.what;
  }
}

TEST(UnfinishedSave, TheNextSaveWritesTheCopyBackThenSavesAndLeavesNoCopy) {
  TempDir dir;
  const std::string path = dir.Path("package");
  uint64_t copyOffset = 0;
  WriteFileBytes(path, CrashedPackage({40, false, false}, &copyOffset));
  ItemGuard item;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &item.item), VYPAK_OK);
  ASSERT_EQ(VyPakSetItemValue(item.item, "d", 1, "new-d", 5), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
  std::vector<Field> expected = kOld;
  expected.push_back({"d", 1, Text("new-d")});
  const Bytes saved = StoredPackage(kRaw, expected);
  const Bytes file = ReadFileBytes(path);
  // Cut back to where the copy began; beyond the new package, stale bytes.
  ASSERT_EQ(file.size(), copyOffset);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(saved.size())), saved);
  ItemGuard again;
  ASSERT_EQ(VyPakOpenItem(path.c_str(), &again.item), VYPAK_OK);
  EXPECT_EQ(FieldsOf(again.item), expected);
}

TEST(SaveItem, LeavesTheFileAsLongAsTheLongerOfItsOldSizeAndTheNewPackage) {
  TempDir dir;
  const std::string path = dir.Path("package");
  const std::vector<Field> one = {{"a", 1, Text("x")}};
  const std::vector<Field> three = {
      {"a", 1, Text("a longer value")}, {"b", 2, Pattern(5000)}, {"c", 1, Text("z")}};
  for (const auto& [before, after] : {std::pair{one, three}, std::pair{three, one}}) {
    // An item holding `after`, saved over a package that holds `before`.
    ItemGuard item;
    Bytes raw = kRaw;
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item.item, raw.data(), 3, path.c_str()), VYPAK_OK);
    for (const Field& f : after) {
      ASSERT_EQ(VyPakSetItemValue(item.item, f.name.c_str(), f.type, f.value.data(),
                                  static_cast<uint32_t>(f.value.size())),
                VYPAK_OK);
    }
    const Bytes old = StoredPackage(kRaw, before);
    WriteFileBytes(path, old);
    ASSERT_EQ(VyPakSaveItem(item.item), VYPAK_OK);
    const Bytes saved = StoredPackage(kRaw, after);
    const Bytes file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), std::max(old.size(), saved.size()));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(saved.size())), saved);
  }
}

}  // namespace
