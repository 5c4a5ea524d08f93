// Field areas at the edges of the library's buffers, saves with no fields
// or with more than a buffer of them, and saves over a file that changed
// since it was opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "vypak.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vypak {
namespace {

using test::Bytes;
using test::Field;
using test::operator+;

const Bytes kRaw = test::Text("raw!");

Item* Open(const std::string& path) {
  Item* item = nullptr;
  EXPECT_EQ(VyPakOpenItem(path.c_str(), &item), VYPAK_OK) << path;
  return item;
}

std::vector<Field> FieldsAt(const std::string& path) {
  Item* item = Open(path);
  if (item == nullptr) return {};
  std::vector<Field> fields = test::FieldsOf(item);
  VyPakReleaseItem(item);
  return fields;
}

// The area is read a buffer of 64 KiB at a time: values that end just
// before, at and just after a buffer's end, and a record that ends exactly
// where a fill ends, so that the value after it starts on a fresh fill.
TEST(FieldAreaEdges, RecordsAndValuesAcrossBufferEnds) {
  constexpr size_t kBuffer = 64 * 1024;
  constexpr size_t kRecord = 73;
  for (const size_t first : {kBuffer - 2 * kRecord - 1, kBuffer - 2 * kRecord,
                             kBuffer - 2 * kRecord + 1, kBuffer - kRecord}) {
    test::TempDir dir;
    const std::string path = dir.Path("p");
    const std::vector<Field> fields = {{"a", 0, test::Pattern(first, 3)},
                                       {"b", 0, test::Pattern(100, 4)},
                                       {"c", 1, test::Text("short")}};
    test::WriteFileBytes(path, test::StoredPackage(kRaw, fields));
    EXPECT_EQ(FieldsAt(path), fields) << first;
  }
}

TEST(FieldAreaEdges, QueryOfAnEmptyValueIntoALargeBufferClearsIt) {
  test::TempDir dir;
  const std::string path = dir.Path("p");
  test::WriteFileBytes(path, test::StoredPackage(kRaw, {{"empty", 0, {}}}));
  Item* item = Open(path);
  ASSERT_NE(item, nullptr);
  for (const uint32_t size : {1u, 16u, 17u, 64u}) {
    Bytes buffer(size, 0xAA);
    uint32_t length = size;
    EXPECT_EQ(VyPakQueryItemValue(item, "empty", 0, buffer.data(), &length), VYPAK_OK) << size;
    EXPECT_EQ(buffer, Bytes(size, 0)) << size;
  }
  VyPakReleaseItem(item);
}

TEST(FieldAreaEdges, SaveOfAnItemWithoutFields) {
  test::TempDir dir;
  const std::string path = dir.Path("p");
  Bytes raw = kRaw;
  Item* item = nullptr;
  ASSERT_EQ(VyPakCreateFileFromBuffer(&item, raw.data(), 4, path.c_str()), VYPAK_OK);
  EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK);
  VyPakReleaseItem(item);
  EXPECT_EQ(test::ReadFileBytes(path), test::StoredPackage(kRaw));
}

// More small fields than one buffer of the save holds.
std::vector<Field> ManySmallFields() {
  std::vector<Field> fields;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    fields.push_back({name, 0, test::Pattern(1 + i % 16, static_cast<uint32_t>(i))});
  }
  return fields;
}

void SetAll(Item* item, const std::vector<Field>& fields) {
  for (const Field& f : fields) {
    ASSERT_EQ(VyPakSetItemValue(item, f.name.c_str(), f.type, f.value.data(),
                                static_cast<uint32_t>(f.value.size())),
              VYPAK_OK);
  }
}

TEST(FieldAreaEdges, SaveOfMoreSmallFieldsThanABuffer) {
  test::TempDir dir;
  const std::string path = dir.Path("p");
  test::WriteFileBytes(path, test::StoredPackage(kRaw));
  const std::vector<Field> fields = ManySmallFields();
  Item* item = Open(path);
  ASSERT_NE(item, nullptr);
  SetAll(item, fields);
  EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK);
  VyPakReleaseItem(item);
  EXPECT_EQ(FieldsAt(path), fields);
}

// The first save after a create makes no copy: a field area that the file
// size limit stops leaves the package as it was, without fields.
TEST(FieldAreaEdges, FirstSaveThatTheFileSizeLimitStopsKeepsThePackage) {
#if defined(_WIN32)
  GTEST_SKIP() << "no file size limit to set";
#else
  test::TempDir dir;
  const std::string path = dir.Path("p");
  test::WriteFileBytes(path, test::StoredPackage(kRaw));
  const std::vector<Field> fields = ManySmallFields();
  const pid_t child = ::fork();
  if (child == 0) {
    // Writes past 64 KiB fail (EFBIG) instead of raising SIGXFSZ; the limit
    // is lifted again before the child writes its coverage counters.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = 64 * 1024;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) test::ExitChild(100);
    Item* item = nullptr;
    if (VyPakOpenItem(path.c_str(), &item) != VYPAK_OK) test::ExitChild(101);
    SetAll(item, fields);
    const VyPakStatus status = VyPakSaveItem(item);
    VyPakReleaseItem(item);
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    test::ExitChild(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), VYPAK_DISK_FULL);
  EXPECT_EQ(FieldsAt(path), std::vector<Field>{});
#endif
}

// The file was changed under an open item: cut inside its field area,
// written over by something that is no package, or by a package of another
// raw size.  The save holds none of the file's old state to keep, and
// writes the item's package whole.  A file too short for the raw file area
// is refused: the save would fill the hole with bytes that never were the
// file, and the package would then pass for whole.
TEST(FieldAreaEdges, SaveOverAFileThatIsNoLongerTheItemsPackage) {
  const std::vector<Field> fields = {{"origin", 1, test::Text("mail")}};
  const Bytes before = test::StoredPackage(kRaw, {{"old", 1, test::Text("old value")}});
  const struct {
    const char* what;
    Bytes now;
  } cases[] = {
      // The copy of the committed fields takes what is left of them.
      {"cut inside its field area", Bytes(before.begin(), before.begin() + 60)},
      {"not a package", Bytes(64, 0x22)},
      {"another package", test::StoredPackage(test::Text("other raw"), {{"x", 0, {1}}})},
      {"a header of another version",
       test::Complemented(test::PlainHeader(4, 0, 0x56594649, 2)) + Bytes(60, 0xFF)},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string path = dir.Path("p");
    test::WriteFileBytes(path, before);
    Item* item = Open(path);
    ASSERT_NE(item, nullptr) << c.what;
    SetAll(item, fields);
    test::WriteFileBytes(path, c.now);
    EXPECT_EQ(VyPakSaveItem(item), VYPAK_OK) << c.what;
    VyPakReleaseItem(item);
    Item* reopened = Open(path);
    ASSERT_NE(reopened, nullptr) << c.what;
    EXPECT_EQ(test::FieldsOf(reopened),
              (std::vector<Field>{{"old", 1, test::Text("old value")}, fields[0]}))
        << c.what;
    Bytes raw(4);
    uint32_t length = 4;
    EXPECT_EQ(VyPakGetRawFileHere(reopened, raw.data(), &length), VYPAK_OK) << c.what;
    VyPakReleaseItem(reopened);
  }
  for (const Bytes& cut : {Bytes(10, 0x11), Bytes(before.begin(), before.begin() + 18)}) {
    test::TempDir dir;
    const std::string path = dir.Path("p");
    test::WriteFileBytes(path, before);
    Item* item = Open(path);
    ASSERT_NE(item, nullptr);
    SetAll(item, fields);
    test::WriteFileBytes(path, cut);
    EXPECT_EQ(VyPakSaveItem(item), VYPAK_INVALID_PACKAGE) << cut.size();
    EXPECT_EQ(test::ReadFileBytes(path), cut) << cut.size();
    VyPakReleaseItem(item);
  }
}

}  // namespace
}  // namespace vypak
