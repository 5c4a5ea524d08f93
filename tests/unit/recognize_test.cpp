// Recognising package headers in memory and package files on disk.
#include <gtest/gtest.h>

#include "test_support.h"
#include "vypak.h"

namespace {

using namespace vypak::test;

// The length says how much of the 16-byte header the call may use: the same valid bytes pass at 8
// and fail at 7. Versions 0 and 2 both fail, so the version must match exactly, not just be high
// enough.
TEST(IsVydepotHeaderBuffer, JudgesMagicAndVersionInTheFirstEightBytes) {
  struct Case {
    const char* what;
    Bytes buffer;
    uint32_t length;
    VyPakStatus expected;
  } cases[] = {
      {"valid header, 16 bytes", PlainHeader(3, 1), 16, 0},
      {"valid header, length 8", PlainHeader(3, 1), 8, 0},
      {"valid header, length 7", PlainHeader(3, 1), 7, 1},
      {"length 0", PlainHeader(3, 1), 0, 1},
      {"version 2", PlainHeader(0, 0, 0x56594649, 2), 16, 1},
      {"version 0", PlainHeader(0, 0, 0x56594649, 0), 16, 1},
      {"other magic", PlainHeader(0, 0, 0x49465956), 16, 1},
      {"header still in stored form", Complemented(PlainHeader(3, 1)), 16, 1},
      {"rawSize and fieldCount are not looked at", PlainHeader(0xFFFFFFFF, 0xFFFFFFFF), 8, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VyPakIsVydepotHeaderBuffer(c.buffer.data(), c.length), c.expected) << c.what;
  }
}

// A null pointer with length 16 must be answered without reading through it.
TEST(IsVydepotHeaderBuffer, NullBufferIsNoHeaderAtAnyLength) {
  EXPECT_EQ(VyPakIsVydepotHeaderBuffer(nullptr, 0), 1);
  EXPECT_EQ(VyPakIsVydepotHeaderBuffer(nullptr, 16), 1);
}

// Recognition wants a valid stored header and at least one byte behind it: 16 bytes fail, 17 pass.
// It does not measure the raw area, so a raw size of 1000 over two bytes passes here although
// VyPakOpenItem refuses such a package.
TEST(IsVydepotFile, GivesTheStatusOfEachKindOfFile) {
  const Bytes stored = Complemented(PlainHeader(3, 1));
  struct Case {
    const char* what;
    Bytes content;
    VyPakStatus expected;
  } cases[] = {
      {"the worked example", Fixture("example94"), VYPAK_OK},
      {"a valid header alone, 16 bytes", stored, VYPAK_INVALID_PACKAGE},
      {"a valid header and one more byte", stored + Bytes{0x9E}, VYPAK_OK},
      {"the package of an empty file", Fixture("empty16"), VYPAK_INVALID_PACKAGE},
      {"empty file", {}, VYPAK_INVALID_PACKAGE},
      {"version 2", Complemented(PlainHeader(1, 0, 0x56594649, 2)) + Bytes{0}, VYPAK_INVALID_PACKAGE},
      {"other magic", Complemented(PlainHeader(1, 0, 0x11111111)) + Bytes{0}, VYPAK_INVALID_PACKAGE},
      {"header in plain form", PlainHeader(1, 0) + Bytes{0}, VYPAK_INVALID_PACKAGE},
      {"rawSize past the end of the file", Complemented(PlainHeader(1000, 5)) + Bytes{1, 2},
       VYPAK_OK},
      {"plain text", Text("just some text, not a package at all"), VYPAK_INVALID_PACKAGE},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Path("candidate");
    WriteFileBytes(path, c.content);
    EXPECT_EQ(VyPakIsVydepotFile(path.c_str()), c.expected) << c.what;
    EXPECT_EQ(ReadFileBytes(path), c.content) << c.what << ": the file is only read";
  }
}

// Null is a bad argument, while an empty path gives the same status as a file that is missing.
TEST(IsVydepotFile, PathErrors) {
  TempDir dir;
  EXPECT_EQ(VyPakIsVydepotFile(nullptr), VYPAK_INVALID_ARG);
  EXPECT_EQ(VyPakIsVydepotFile(dir.Path("missing").c_str()), VYPAK_OPEN_ERROR);
  EXPECT_EQ(VyPakIsVydepotFile(dir.Path("no-such-folder/p").c_str()), VYPAK_OPEN_ERROR);
  EXPECT_EQ(VyPakIsVydepotFile(""), VYPAK_OPEN_ERROR);
  // A directory is never a package, whatever the system says about opening it.
  const VyPakStatus directory = VyPakIsVydepotFile(dir.Root().string().c_str());
  // Platforms differ in whether a directory can be opened for reading at all, so the test accepts
  // a refusal at the open or a failed look at its content, but never VYPAK_OK.
  EXPECT_TRUE(directory == VYPAK_INVALID_PACKAGE || directory == VYPAK_ACCESS_ERROR ||
              directory == VYPAK_OPEN_ERROR)
      << directory;
}

TEST(IsVydepotFile, FileTheCallerMayNotReadIsAnAccessError) {
  TempDir dir;
  const std::string path = dir.Path("locked");
  WriteFileBytes(path, Fixture("example94"));
  EXPECT_EQ(CallDenied(path, Denial::kAll, [&] { return VyPakIsVydepotFile(path.c_str()); }),
            VYPAK_ACCESS_ERROR);
  // Once the denial is lifted the same file passes, so the status came from the permission and not
  // from the content.
  EXPECT_EQ(VyPakIsVydepotFile(path.c_str()), VYPAK_OK);
}

// Read access is enough here; VyPakOpenItem on the same kind of file gives VYPAK_ACCESS_ERROR.
TEST(IsVydepotFile, ReadOnlyPackageIsRecognised) {
  TempDir dir;
  const std::string path = dir.Path("read-only");
  WriteFileBytes(path, Fixture("example94"));
  EXPECT_EQ(CallDenied(path, Denial::kWrite, [&] { return VyPakIsVydepotFile(path.c_str()); }),
            VYPAK_OK);
}

}  // namespace
