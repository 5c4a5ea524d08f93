// The tool's read-only reader against the library: on every golden package,
// every fuzz seed and a set of damaged packages, both give the same fields,
// values, counts and statuses; the reader also says where the damage is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reading/package_reader.h"
#include "test_support.h"
#include "vypak.h"

#include "fixtures.inc"
#include "reader_inputs.inc"

namespace vypak::cli {
namespace {

using test::Bytes;
using test::Complemented;
using test::PlainField;
using test::PlainFieldClaiming;
using test::PlainHeader;
using test::Text;
using test::operator+;

// Writes packages to a temporary folder and checks that the tool's reader and the library judge
// them alike. CompareWithLibrary does this for one path and is shared by the test over the
// fixtures and the one over DamageCases. The latter first checks the exact position the reader
// reports, for packages put together by hand. The last two tests take rights to the file away, to
// see what the reader can still read and how it names the failure.
struct Input {
  std::string name;
  Bytes bytes;
};

// The Plain helpers give the bytes before complementing, so each package put together by hand
// passes through here before it is written.
Bytes Stored(const Bytes& plain) { return Complemented(plain); }

// What VyPakOpenItem answers for the file the reader read: it reads the
// header and the field area, and so passes a package cut inside its raw
// file when no field follows.
VyPakStatus ExpectedOpenStatus(const PackageContents& c) {
  switch (c.problem.damage) {
    case PackageDamage::kNone: return VYPAK_OK;
    // With 484 of 1000 raw bytes present, a package that announces no field still opens. One that
    // announces a field does not, because its record would start beyond the end of the file.
    case PackageDamage::kRawFileCut: return c.header.fieldCount == 0 ? VYPAK_OK : VYPAK_INVALID_PACKAGE;
    default: return VYPAK_INVALID_PACKAGE;
  }
}

// Needs an existing file at path and a folder it may write to, as it unpacks to path with ".raw"
// added and removes that again. A failed ASSERT leaves only this function, so the caller goes on
// with its next package.
void CompareWithLibrary(const std::string& path) {
  const PackageReading reading = ReadPackage(path.c_str());
  ASSERT_EQ(reading.failure, ReadFailure::kNone);
  const PackageContents& c = reading.contents;

  // Skipping the values finds the same fields and the same damage.
  const PackageReading skipped = ReadPackage(path.c_str(), ValueReading::kSkip);
  ASSERT_EQ(skipped.failure, ReadFailure::kNone);
  EXPECT_EQ(skipped.contents.problem.damage, c.problem.damage);
  EXPECT_EQ(skipped.contents.problem.offset, c.problem.offset);
  ASSERT_EQ(skipped.contents.fields.size(), c.fields.size());
  for (size_t i = 0; i < c.fields.size(); ++i) {
    EXPECT_EQ(skipped.contents.fields[i].name, c.fields[i].name);
    EXPECT_EQ(skipped.contents.fields[i].type, c.fields[i].type);
    // A skipped value is not there to measure, so the length its record claims is compared with
    // the size of the value read in full.
    EXPECT_EQ(skipped.contents.fields[i].length, c.fields[i].value.size());
  }

  const bool notPackage = c.problem.damage == PackageDamage::kNotPackage;
  // This call is expected to refuse only what the reader calls no package at all; a cut further on
  // still passes it.
  EXPECT_EQ(VyPakIsVydepotFile(path.c_str()), notPackage ? VYPAK_INVALID_PACKAGE : VYPAK_OK);

  test::ItemGuard guard;
  const VyPakStatus open = VyPakOpenItem(path.c_str(), &guard.item);
  ASSERT_EQ(open, ExpectedOpenStatus(c));
  // Without an open item there is nothing more to compare, and the equal statuses above are the
  // whole result.
  if (open != VYPAK_OK) return;

  std::vector<test::Field> fields;
  for (const PackageField& f : c.fields) fields.push_back({f.name, f.type, f.value});
  EXPECT_EQ(test::FieldsOf(guard.item), fields);  // same names, order, types, values

  uint32_t rawSize = 0;
  // The size goes in as 0, so the library has no room to write to and answers with the size
  // needed. One byte is enough to give it a valid pointer.
  uint8_t none = 0;
  const VyPakStatus sizeStatus = VyPakGetRawFileHere(guard.item, &none, &rawSize);
  // By now the call has replaced rawSize, so 0 here means an empty raw file, which fits even into
  // no room.
  EXPECT_EQ(sizeStatus, rawSize == 0 ? VYPAK_OK : VYPAK_BUFFER_TOO_SMALL);
  EXPECT_EQ(rawSize, c.header.rawSize);
  // The library's extraction fails exactly where the reader finds the raw
  // file cut (a damaged header may claim up to 4 GiB, so it goes to a file).
  const std::string restored = path + ".raw";
  EXPECT_EQ(VyPakUnpackageItem(guard.item, restored.c_str()),
            c.RawFileWhole() ? VYPAK_OK : VYPAK_INVALID_PACKAGE);
  std::filesystem::remove(restored);
}

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  for (const FixtureEntry& f : kFixtures) inputs.push_back({f.name, test::FromHex(f.hex)});
  for (const FixtureEntry& f : kReaderInputs) inputs.push_back({f.name, test::FromHex(f.hex)});
  return inputs;
}

TEST(PackageReader, AgreesWithTheLibraryOnEveryFixtureAndSeed) {
  test::TempDir dir;
  const std::vector<Input> inputs = Inputs();
  // An empty table of inputs would let the loop pass without a single comparison.
  ASSERT_GT(inputs.size(), 20u);
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::string path = dir.Path("input.vypak");
    test::WriteFileBytes(path, input.bytes);
    CompareWithLibrary(path);
  }
}

// Damaged packages, with where the reader places the damage.
struct DamageCase {
  const char* name;
  Bytes stored;
  PackageDamage damage;
  // The offset counts from the start of the file to the part that is cut, needed is the full size
  // of that part, and present is how much of it is there. The entry is the index of the field
  // concerned, from 0.
  uint64_t offset, needed, present;
  uint32_t entry;
};

// The positions add up from a header of 16 bytes, the raw file, and 73 bytes of record before each
// value. With 3 raw bytes the first record starts at 19 and its value at 92. After two fields of
// 75 bytes a third record would start at 19 + 75 + 75 = 169, which is the last row, with entry 2
// and nothing present.
std::vector<DamageCase> DamageCases() {
  const Bytes t = PlainField("t", Text("hi"), 1);  // 75 bytes
  const Bytes abc = Text("abc");
  // A value longer than the reader's buffer fill, which it reads, or skips,
  // past the buffer.
  const Bytes longField = PlainField("a", test::Pattern(100000), 0);
  // A bare header of 16 bytes is one short of the 17 asked for. The version 2 row has 19 bytes and
  // is refused for its version, yet reports the same 17. A claimed length of 0xFFFFFFFF must come
  // back as a cut value with 0 bytes present, so the claim has to be checked against the file and
  // not believed.
  return {
      {"values longer than a buffer fill", Stored(PlainHeader(3, 2) + abc + longField + t),
       PackageDamage::kNone, 0, 0, 0, 0},
      {"a record cut after a long value",
       Stored(PlainHeader(3, 2) + abc + longField + Bytes(t.begin(), t.begin() + 10)),
       PackageDamage::kRecordCut, 19 + 73 + 100000, 73, 10, 1},
      {"sound, with a stale tail", Stored(PlainHeader(3, 1) + abc + t + Text("old bytes")),
       PackageDamage::kNone, 0, 0, 0, 0},
      {"a later duplicate wins",
       Stored(PlainHeader(0, 3) + PlainField("b", Text("1"), 0) + PlainField("a", Text("x"), 5) +
              PlainField("b", Text("22"), 2)),
       PackageDamage::kNone, 0, 0, 0, 0},
      {"16 bytes", Stored(PlainHeader(0, 0)), PackageDamage::kNotPackage, 0, 17, 16, 0},
      {"version 2", Stored(PlainHeader(3, 0, 0x56594649, 2) + abc), PackageDamage::kNotPackage, 0,
       17, 19, 0},
      {"raw file cut, no fields", Stored(PlainHeader(1000, 0) + Bytes(484, 7)),
       PackageDamage::kRawFileCut, 16, 1000, 484, 0},
      {"raw file cut, a field announced", Stored(PlainHeader(1000, 1) + Bytes(484, 7)),
       PackageDamage::kRawFileCut, 16, 1000, 484, 0},
      {"record cut", Stored(PlainHeader(3, 1) + abc + Bytes(t.begin(), t.begin() + 40)),
       PackageDamage::kRecordCut, 19, 73, 40, 0},
      {"value cut", Stored(PlainHeader(3, 1) + abc + Bytes(t.begin(), t.end() - 1)),
       PackageDamage::kValueCut, 92, 2, 1, 0},
      {"length beyond the file", Stored(PlainHeader(3, 1) + abc + PlainFieldClaiming("t", 0xFFFFFFFF, 1)),
       PackageDamage::kValueCut, 92, 0xFFFFFFFF, 0, 0},
      {"more fields announced than present", Stored(PlainHeader(3, 3) + abc + t + t),
       PackageDamage::kRecordCut, 169, 73, 0, 2},
  };
}

TEST(PackageReader, PlacesDamageAndAgreesWithTheLibrary) {
  test::TempDir dir;
  for (const DamageCase& d : DamageCases()) {
    SCOPED_TRACE(d.name);
    const std::string path = dir.Path("damaged.vypak");
    test::WriteFileBytes(path, d.stored);
    const PackageReading r = ReadPackage(path.c_str());
    ASSERT_EQ(r.failure, ReadFailure::kNone);
    const PackageProblem& p = r.contents.problem;
    EXPECT_EQ(p.damage, d.damage);
    // A sound package has no place of damage, so its zeros in the table are not compared.
    if (d.damage != PackageDamage::kNone) {
      EXPECT_EQ(p.offset, d.offset);
      EXPECT_EQ(p.needed, d.needed);
      EXPECT_EQ(p.present, d.present);
      EXPECT_EQ(p.entry, d.entry);
    }
    CompareWithLibrary(path);
  }
}

// Opening through the library needs the right to write, which is denied here, while the reader
// needs only to read.
TEST(PackageReader, ReadsAPackageTheLibraryMayNotOpen) {
  test::TempDir dir;
  const std::string path = dir.Path("example94.vypak");
  test::WriteFileBytes(path, test::Fixture("example94"));
  // The function returns a number because the ASSERT macros cannot be used where a value is
  // returned. 1 means the library did not report an access error, 2 that the reader failed or
  // found damage, and 3 that field "t" is missing or wrong.
  const int result = test::CallDenied(path, test::Denial::kWrite, [&] {
    Item* item = nullptr;
    if (VyPakOpenItem(path.c_str(), &item) != VYPAK_ACCESS_ERROR) return 1;
    const PackageReading r = ReadPackage(path.c_str());
    if (r.failure != ReadFailure::kNone || !r.contents.Whole()) return 2;
    const PackageField* t = r.contents.Find("t");
    return t != nullptr && t->type == 1 && t->value == Text("hi") ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
}

// Both files fail with kOpen, so it is the reason that tells them apart: kOther for the missing
// one and kAccessDenied for the one that may not be read.
TEST(PackageReader, TellsAMissingFileFromAnUnreadableOne) {
  test::TempDir dir;
  const PackageReading missing = ReadPackage(dir.Path("missing.vypak").c_str());
  EXPECT_EQ(missing.failure, ReadFailure::kOpen);
  EXPECT_EQ(missing.reason, IoResult::kOther);

  const std::string path = dir.Path("example94.vypak");
  test::WriteFileBytes(path, test::Fixture("example94"));
  const int result = test::CallDenied(path, test::Denial::kAll, [&] {
    const PackageReading r = ReadPackage(path.c_str());
    return r.failure == ReadFailure::kOpen && r.reason == IoResult::kAccessDenied ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace vypak::cli
