// The platform's file layer on real files: the four open modes, 64-bit
// positions and sizes, file identity, failure reasons and handle inheritance.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "test_support.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vypak {
namespace {

using test::Bytes;

// Each byte is the digit of its own position, so what a read returns shows where it started: "34"
// can only come from position 3.
const Bytes kOld = test::Text("0123456789");

// What one read of up to `size` bytes delivers; empty when it fails.
Bytes ReadSome(File& file, uint32_t size) {
  // Sized for the whole request and then cut to the count delivered. A read at the end of the file
  // therefore looks the same to the caller as one that failed: both give an empty result.
  Bytes out(size);
  uint32_t got = 0;
  if (file.Read(out.data(), size, &got) != IoResult::kOk) return {};
  out.resize(got);
  return out;
}

// A short write counts as a failure too, even when the call itself reports kOk.
bool WriteAll(File& file, const Bytes& bytes) {
  uint32_t written = 0;
  return file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written) == IoResult::kOk &&
         written == bytes.size();
}

TEST(FileLayer, OpenModesOnExistingAndMissingFiles) {
  const struct {
    const char* what;
    OpenMode mode;
    bool exists;
    bool opens;
    bool reads;
    bool writes;
    // Compared in the read-only rows as well, where it stays kOld because the write must have
    // changed nothing. Rows that do not open leave it empty and never reach the comparison.
    Bytes after;  // the file after writing "ab" (when the mode writes)
  } cases[] = {
      {"check, existing", OpenMode::kCheck, true, true, true, false, kOld},
      {"check, missing", OpenMode::kCheck, false, false, false, false, {}},
      {"read sequential, existing", OpenMode::kReadSequential, true, true, true, false, kOld},
      {"read sequential, missing", OpenMode::kReadSequential, false, false, false, false, {}},
      {"update, existing", OpenMode::kUpdate, true, true, true, true,
       test::Text("ab23456789")},
      {"update, missing", OpenMode::kUpdate, false, false, false, false, {}},
      // Written over from its start and not truncated.
      {"create, existing", OpenMode::kCreate, true, true, false, true, test::Text("ab23456789")},
      {"create, missing", OpenMode::kCreate, false, true, false, true, test::Text("ab")},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Path("f");
    // The rows share one name, so the file left by the row before has to go first; otherwise a
    // "missing" row would find it. Removing a name that is not there is no error.
    std::filesystem::remove(path);
    if (c.exists) test::WriteFileBytes(path, kOld);

    File file;
    const IoResult opened = file.Open(path.c_str(), c.mode);
    if (!c.opens) {
      // Not access denied: the file is just not there, and it stays so.
      EXPECT_EQ(opened, IoResult::kOther);
      EXPECT_FALSE(file.IsOpen());
      EXPECT_FALSE(test::FileExists(path));
      continue;
    }
    ASSERT_EQ(opened, IoResult::kOk);
    ASSERT_TRUE(file.IsOpen());
    if (c.reads) {
      EXPECT_EQ(ReadSome(file, 4), test::Text("0123")) << "reads start at position 0";
      // The read moved the position to 4. Without going back, "ab" would land there and leave
      // "0123ab6789" instead of "ab23456789".
      ASSERT_EQ(file.Seek(0, SeekOrigin::kBegin), IoResult::kOk);
    } else {
      // A refused read leaves the position at 0, so the write below needs no seek. The row with an
      // existing file is the telling one, since a file just created has nothing to read anyway.
      EXPECT_TRUE(ReadSome(file, 4).empty()) << "the mode does not read";
    }
    // In the read-only modes this expects the write to fail, so each row tests the refusal as well
    // as the success.
    EXPECT_EQ(WriteAll(file, test::Text("ab")), c.writes);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(test::ReadFileBytes(path), c.after);
    if (c.mode == OpenMode::kCreate && !c.exists) {
      const auto perms = std::filesystem::status(path).permissions();
      EXPECT_NE(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none)
          << "a new file is writable";
    }
  }
}

TEST(FileLayer, MissingFolderIsNotAccessDenied) {
  test::TempDir dir;
  File file;
  // kCreate makes a missing file but not a missing folder. The same File object is used for both
  // tries, as an open that failed leaves nothing to close.
  EXPECT_EQ(file.Open(dir.Path("no-such-folder/f").c_str(), OpenMode::kCreate), IoResult::kOther);
  EXPECT_EQ(file.Open(dir.Path("no-such-folder/f").c_str(), OpenMode::kCheck), IoResult::kOther);
}

// Opens `path` in `mode`, for CallDenied.
std::function<int()> Opener(const std::string& path, OpenMode mode) {
  // Both are captured by value, because the returned function runs after this call's parameters
  // are out of scope.
  return [path, mode] {
    File file;
    return static_cast<int>(file.Open(path.c_str(), mode));
  };
}

// The IoResult values as int, the type in which Opener's function hands its result through
// CallDenied.
constexpr int kOpened = static_cast<int>(IoResult::kOk);
constexpr int kDenied = static_cast<int>(IoResult::kAccessDenied);

TEST(FileLayer, FileHeldByAnotherOpenerOrUnreadableIsAccessDenied) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  for (const OpenMode mode :
       {OpenMode::kCheck, OpenMode::kReadSequential, OpenMode::kUpdate, OpenMode::kCreate}) {
    EXPECT_EQ(test::CallDenied(path, test::Denial::kAll, Opener(path, mode)), kDenied)
        << static_cast<int>(mode);
  }
  EXPECT_EQ(test::ReadFileBytes(path), kOld);
}

TEST(FileLayer, ReadOnlyFileOpensOnlyForReading) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
#if defined(_WIN32)
  // A system that lets a privileged user write read-only files (Wine run as
  // root) cannot show the refusal.
  const bool enforced = test::CallDenied(path, test::Denial::kWrite, [&] {
    // Asks Windows directly instead of going through File, so that the decision to skip does not
    // rest on the layer under test. A refused open returns 1, which makes `enforced` true.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(h);
    return 0;
  });
  if (!enforced) GTEST_SKIP() << "read-only files are writable for this user";
#endif
  // kCreate is refused although the file exists and nothing has to be made: it opens for writing,
  // just as kUpdate does.
  const struct {
    OpenMode mode;
    int expected;
  } cases[] = {
      {OpenMode::kCheck, kOpened},
      {OpenMode::kReadSequential, kOpened},
      {OpenMode::kUpdate, kDenied},
      {OpenMode::kCreate, kDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::CallDenied(path, test::Denial::kWrite, Opener(path, c.mode)), c.expected)
        << static_cast<int>(c.mode);
  }
  EXPECT_EQ(test::ReadFileBytes(path), kOld);
}

TEST(FileLayer, OpensAreNotExclusive) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  // All three stay open together until the end of the test, so each later open has to succeed
  // beside the earlier ones.
  File update, create, check;
  ASSERT_EQ(update.Open(path.c_str(), OpenMode::kUpdate), IoResult::kOk);
  ASSERT_EQ(create.Open(path.c_str(), OpenMode::kCreate), IoResult::kOk);
  ASSERT_EQ(check.Open(path.c_str(), OpenMode::kCheck), IoResult::kOk);
  EXPECT_TRUE(WriteAll(create, test::Text("x")));
  // `check` has a position of its own, still 0 after the write through `create`. The file is now
  // "x123456789", so two bytes give "x1".
  EXPECT_EQ(ReadSome(check, 2), test::Text("x1")) << "one opener sees another's write";
#if defined(_WIN32)
  // With an error_code the refused removal returns false; the overload without one would throw.
  std::error_code error;
  EXPECT_FALSE(std::filesystem::remove(path, error)) << "an open file cannot be deleted";
  EXPECT_TRUE(test::FileExists(path));
#endif
}

// A lock wait with a time limit: had when free, given up on while another
// handle holds a conflicting lock, and no lock at all where the handle's
// access offers none (POSIX: a shared lock needs reading, an exclusive one
// writing).
TEST(FileLayer, LockWithinATimeLimit) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  // Far past the end of the ten-byte file, since a lock may cover bytes that do not exist. 1 << 62
  // still fits a signed 64-bit offset, which 1 << 63 would not.
  constexpr uint64_t kByte = uint64_t{1} << 62;
  File reader, writer, other;
  ASSERT_EQ(reader.Open(path.c_str(), OpenMode::kCheck), IoResult::kOk);
  ASSERT_EQ(writer.Open(path.c_str(), OpenMode::kUpdate), IoResult::kOk);
  ASSERT_EQ(other.Open(path.c_str(), OpenMode::kUpdate), IoResult::kOk);
  EXPECT_EQ(reader.LockWithin(LockKind::kShared, kByte, 0), LockWait::kLocked);
  // Both handles belong to this process and still conflict, so a lock has to belong to its handle
  // and not to the process as a whole.
  EXPECT_EQ(writer.LockWithin(LockKind::kExclusive, kByte, 0), LockWait::kHeld);
  EXPECT_EQ(writer.LockWithin(LockKind::kExclusive, kByte, 30), LockWait::kHeld);
  EXPECT_EQ(other.LockWithin(LockKind::kShared, kByte, 0), LockWait::kLocked)
      << "readers share it";
  // Both shared locks must go before the exclusive one can be had, and closing a handle is enough
  // to drop its lock.
  reader.Close();
  other.Close();
  EXPECT_EQ(writer.LockWithin(LockKind::kExclusive, kByte, 0), LockWait::kLocked);
  // `writer` stays open, so it has to let go of the byte here or every step below would find it
  // held.
  writer.Unlock(kByte);

  // Ahead of readers: the gate held by another gives up at once; a free
  // gate is let go of again, whether the byte is had or not.
  constexpr uint64_t kGate = kByte + 2;
  File gateHolder, saver;
  ASSERT_EQ(gateHolder.Open(path.c_str(), OpenMode::kCheck), IoResult::kOk);
  ASSERT_EQ(saver.Open(path.c_str(), OpenMode::kUpdate), IoResult::kOk);
  ASSERT_EQ(gateHolder.LockWithin(LockKind::kShared, kGate, 0), LockWait::kLocked);
  // The byte itself is free at this point, so kHeld can only come from the gate.
  EXPECT_EQ(saver.LockAhead(kByte, kGate, 30), LockWait::kHeld);
  // Now the other way round: the gate becomes free and the byte is held, so the next attempt gets
  // past the gate and fails on the byte.
  gateHolder.Unlock(kGate);
  ASSERT_EQ(gateHolder.LockWithin(LockKind::kShared, kByte, 0), LockWait::kLocked);
  EXPECT_EQ(saver.LockAhead(kByte, kGate, 30), LockWait::kHeld);
  // Had `saver` kept the gate after giving up on the byte, this would be kHeld.
  EXPECT_EQ(gateHolder.LockWithin(LockKind::kShared, kGate, 0), LockWait::kLocked)
      << "the gate is let go of";
  gateHolder.Close();
  EXPECT_EQ(saver.LockAhead(kByte, kGate, 0), LockWait::kLocked);
#if !defined(_WIN32)
  File created, checked;
  ASSERT_EQ(created.Open(path.c_str(), OpenMode::kCreate), IoResult::kOk);
  // No other handle locks kByte + 1, so the answer comes from the write-only access of kCreate and
  // not from a conflict. The same goes for kByte + 3 and kByte + 4 below.
  EXPECT_EQ(created.LockWithin(LockKind::kShared, kByte + 1, 0), LockWait::kNoLocks);
  ASSERT_EQ(checked.Open(path.c_str(), OpenMode::kCheck), IoResult::kOk);
  EXPECT_EQ(checked.LockAhead(kByte + 3, kByte + 4, 0), LockWait::kNoLocks);
#endif
}

TEST(FileLayer, PositionsAndSizesAre64Bit) {
  test::TempDir dir;
  const std::string path = dir.Path("big");
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  const Bytes mark = test::Text("mark");
  test::WriteFileBytes(path, kOld);
  // 5 GiB and 3 bytes, a hole but for the start and a mark past 4 GiB.
  std::filesystem::resize_file(path, 5 * (uint64_t{1} << 30) + 3);
  {
    // Opened with in and out together, because out alone would cut the file to nothing. The block
    // ends the stream's life, which writes its buffer out before File opens the file.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kFourGiB + 1));
    out.write(reinterpret_cast<const char*>(mark.data()), 4);
    ASSERT_TRUE(out.good());
  }
  File file;
  ASSERT_EQ(file.Open(path.c_str(), OpenMode::kCheck), IoResult::kOk);
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), IoResult::kOk);
  // The size is 5368709123; its low 32 bits alone would read as 1073741827.
  EXPECT_EQ(size, 5 * (uint64_t{1} << 30) + 3) << "the true size, not its low 32 bits";

  // Starting from 1, the relative seek lands on 4294967297, where the mark is. An offset cut to 32
  // bits would be 0, and the read would return "1234".
  ASSERT_EQ(file.Seek(1, SeekOrigin::kBegin), IoResult::kOk);
  ASSERT_EQ(file.Seek(static_cast<int64_t>(kFourGiB), SeekOrigin::kCurrent), IoResult::kOk);
  EXPECT_EQ(ReadSome(file, 4), mark);
  // Back over 4 GiB from the current position, to byte 3.
  ASSERT_EQ(file.Seek(-static_cast<int64_t>(kFourGiB) - 2, SeekOrigin::kCurrent), IoResult::kOk);
  EXPECT_EQ(ReadSome(file, 2), test::Text("34"));
  ASSERT_EQ(file.Seek(static_cast<int64_t>(kFourGiB) + 1, SeekOrigin::kBegin), IoResult::kOk);
  EXPECT_EQ(ReadSome(file, 4), mark);
  // The last read ended at 4 GiB + 5, so going back 4 GiB + 6 would give position -1.
  EXPECT_NE(file.Seek(-static_cast<int64_t>(kFourGiB) - 6, SeekOrigin::kCurrent), IoResult::kOk)
      << "no position before the start";
}

TEST(FileLayer, TruncateCutsTheFile) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  File file;
  // kCreate does not empty an existing file, so all ten bytes are still there for Truncate to cut.
  ASSERT_EQ(file.Open(path.c_str(), OpenMode::kCreate), IoResult::kOk);
  EXPECT_EQ(file.Truncate(4), IoResult::kOk);
  uint64_t size = 0;
  EXPECT_EQ(file.Size(&size), IoResult::kOk);
  EXPECT_EQ(size, 4u);
  file.Close();
  EXPECT_EQ(test::ReadFileBytes(path), test::Text("0123"));
}

TEST(FileLayer, IdentityFollowsTheFileNotItsName) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  const std::string copy = dir.Path("copy");
  const std::string link = dir.Path("link");
  test::WriteFileBytes(path, kOld);
  // The same bytes in a second file, to show that equal contents do not make an equal identity.
  test::WriteFileBytes(copy, kOld);
  std::filesystem::create_hard_link(path, link);
  // EXPECT and not ASSERT inside, since a failing ASSERT returns without a value and this lambda
  // has to return one.
  auto identity = [](const std::string& name) {
    File file;
    FileIdentity id;
    EXPECT_EQ(file.Open(name.c_str(), OpenMode::kCheck), IoResult::kOk) << name;
    EXPECT_EQ(file.Identity(&id), IoResult::kOk) << name;
    return id;
  };
  const FileIdentity original = identity(path);
  EXPECT_EQ(identity((dir.Root() / "." / "f").string()), original);
  EXPECT_EQ(identity((dir.Root() / ".." / dir.Root().filename() / "f").string()), original);
  EXPECT_EQ(identity(link), original);
  EXPECT_NE(identity(copy), original);
}

TEST(FileLayer, FullDeviceIsNoSpace) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no always-full device";
#else
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  File file;
  ASSERT_EQ(file.Open("/dev/full", OpenMode::kCreate), IoResult::kOk);
  // Starts at 1 so that the check for 0 shows that the failed write set the count itself.
  uint32_t written = 1;
  EXPECT_EQ(file.Write("x", 1, &written), IoResult::kNoSpace);
  EXPECT_EQ(written, 0u);
#endif
}

#if !defined(_WIN32)
// The descriptors of this process that name `path`.
std::vector<int> DescriptorsOf(const std::string& path) {
  // The links in /proc/self/fd hold resolved paths, so a temporary folder reached through a
  // symbolic link would otherwise never match. The file must exist, or canonical throws.
  const auto target = std::filesystem::canonical(path);
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto named = std::filesystem::read_symlink(entry.path(), error);
    // An entry whose link cannot be read is passed over. The entry's own name is the descriptor
    // number.
    if (!error && named == target) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}
#endif

TEST(FileLayer, HandlesAreNotInherited) {
#if defined(_WIN32)
  GTEST_SKIP() << "the handle is not reachable from outside the file layer";
#else
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  for (const OpenMode mode :
       {OpenMode::kCheck, OpenMode::kReadSequential, OpenMode::kUpdate, OpenMode::kCreate}) {
    File file;
    ASSERT_EQ(file.Open(path.c_str(), mode), IoResult::kOk);
    const std::vector<int> fds = DescriptorsOf(path);
    // Must hold before fds[0] is used; it also shows that one open takes just one descriptor.
    ASSERT_EQ(fds.size(), 1u);
    // With FD_CLOEXEC set, the system closes the descriptor when a child process starts another
    // program.
    EXPECT_NE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0) << static_cast<int>(mode);
    file.Close();
    EXPECT_TRUE(DescriptorsOf(path).empty()) << "closed";
  }
#endif
}

}  // namespace
}  // namespace vypak
