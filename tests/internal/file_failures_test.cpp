// The platform's file layer where the system really fails or interrupts it:
// handles without the access a call needs, a device that cannot flush, a
// folder without rights, the descriptor limit, and calls that a signal
// interrupts while they wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/file.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vypak {
namespace {

using test::Bytes;

const Bytes kOld = test::Text("0123456789");

// A handle opened only for reading cannot write, cut or take a write lock.
TEST(FileFailures, ReadOnlyHandleRefusesChanges) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  const struct {
    const char* what;
    IoResult (*call)(File&);
  } cases[] = {
      {"write", [](File& f) { uint32_t n = 0; return f.Write("ab", 2, &n); }},
      {"truncate", [](File& f) { return f.Truncate(2); }},
#if !defined(_WIN32)
      // Windows locks a range whatever the handle's access.
      {"exclusive lock", [](File& f) { return f.Lock(LockKind::kExclusive, 1u << 30); }},
#endif
  };
  for (const auto& c : cases) {
    File file;
    ASSERT_EQ(file.Open(path.c_str(), OpenMode::kCheck), IoResult::kOk);
    EXPECT_NE(c.call(file), IoResult::kOk) << c.what;
  }
  EXPECT_EQ(test::ReadFileBytes(path), kOld);
}

#if !defined(_WIN32)

// Runs `call` in a child process and returns what it returned (0 to 255).
int InChild(const std::function<int()>& call) {
  const pid_t child = ::fork();
  if (child == 0) test::ExitChild(call() & 0xff);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(FileFailures, DeviceThatCannotFlushIsAnError) {
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  File file;
  ASSERT_EQ(file.Open("/dev/full", OpenMode::kUpdate), IoResult::kOk);
  EXPECT_EQ(file.Flush(), IoResult::kOther);
}

TEST(FileFailures, FolderFlushes) {
  test::TempDir dir;
  const struct {
    const char* what;
    std::string path;
    IoResult expected;
  } cases[] = {
      {"in the root folder", "/vypak-never-made", IoResult::kOk},
      // A file system that cannot flush a folder says so; nothing more can
      // be done for its entries.
      {"where folders cannot be flushed", "/proc/vypak-never-made", IoResult::kOk},
      {"in a missing folder", dir.Path("missing/f"), IoResult::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(File::FlushFolderOf(c.path.c_str()), c.expected) << c.what;
  }
  // A folder the caller may not read.
  const std::string folder = dir.Path("closed");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string inside = folder + "/f";
  EXPECT_EQ(test::CallDenied(folder, test::Denial::kAll,
                             [&] { return static_cast<int>(File::FlushFolderOf(inside.c_str())); }),
            static_cast<int>(IoResult::kAccessDenied));
}

TEST(FileFailures, DescriptorLimitFailsOpens) {
  test::TempDir dir;
  const std::string path = dir.Path("f");
  test::WriteFileBytes(path, kOld);
  const int result = InChild([&] {
    // No descriptor left to open: every open fails, none for lack of rights.
    const int spare = ::open("/dev/null", O_RDONLY);
    struct rlimit limit = {static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
    if (spare < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 100;
    int failures = 0;
    for (const OpenMode mode :
         {OpenMode::kCheck, OpenMode::kReadSequential, OpenMode::kUpdate, OpenMode::kCreate}) {
      File file;
      if (file.Open(path.c_str(), mode) == IoResult::kOther) ++failures;
    }
    if (File::FlushFolderOf(path.c_str()) == IoResult::kOther) ++failures;
    return failures;
  });
  EXPECT_EQ(result, 5);
}

// SIGUSR1's handler counts and does nothing else; installed without
// SA_RESTART, so a call it interrupts returns EINTR.
std::atomic<int> interruptions{0};

// What /proc says of thread `tid`: the number of the system call it waits
// in, -1 while it waits elsewhere or runs, -2 where /proc does not say
// (emulators, systems without the file).
long WaitingCall(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -2;
  char word[32] = {};
  const int got = std::fscanf(f, "%31s", word);
  std::fclose(f);
  if (got != 1) return -2;
  if (std::strcmp(word, "running") == 0) return -1;
  char* end = nullptr;
  const long call = std::strtol(word, &end, 10);
  return *end == '\0' ? call : -2;
}

// Interrupts the thread that made it, from another thread, while it waits
// in a call: once the thread waits, a SIGUSR1; then, once the thread waits
// again (the file layer took the EINTR and called again), `act`, which ends
// the wait.  So every run takes the retry, however busy the machine.  Where
// /proc does not show a thread's calls, it signals every millisecond for a
// while before `act` instead, and the retry is likely, not certain.
class Interrupter {
 public:
  explicit Interrupter(std::function<void()> act)
      : target_(::pthread_self()), tid_(static_cast<pid_t>(::syscall(SYS_gettid))) {
    struct sigaction action = {};
    action.sa_handler = [](int) { ++interruptions; };
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &old_);
    sender_ = std::thread([this, act = std::move(act)] {
      Interrupt();
      act();
    });
  }
  ~Interrupter() {
    sender_.join();
    ::sigaction(SIGUSR1, &old_, nullptr);
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;

 private:
  void Interrupt() {
    if (WaitingCall(tid_) == -2) {
      for (int i = 0; i < 60; ++i) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return;
    }
    WaitUntilWaiting();
    const int before = interruptions;
    ::pthread_kill(target_, SIGUSR1);
    while (interruptions == before) std::this_thread::yield();
    WaitUntilWaiting();
  }
  void WaitUntilWaiting() const {
    while (WaitingCall(tid_) < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  pthread_t target_;
  pid_t tid_;
  struct sigaction old_ = {};
  std::thread sender_;
};

TEST(FileFailures, InterruptedWaitsAreRetried) {
  test::TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing, the FIFO never ends: a read waits for
  // bytes, and a write into a full pipe waits for room.
  File file;
  ASSERT_EQ(file.Open(fifo.c_str(), OpenMode::kUpdate), IoResult::kOk);
  const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(other, 0);

  {  // A read that waits for bytes another thread writes.
    Interrupter interrupter([&] { ASSERT_EQ(::write(other, "xy", 2), 2); });
    char got[2] = {};
    uint32_t n = 0;
    EXPECT_EQ(file.Read(got, 2, &n), IoResult::kOk);
    EXPECT_EQ(std::string(got, n), "xy");
  }

  {  // A write into a full pipe that waits for another thread to drain it.
    char block[4096] = {};
    ssize_t filled = 0;
    for (ssize_t n; (n = ::write(other, block, sizeof block)) > 0;) filled += n;
    uint32_t written = 0;
    {
      Interrupter interrupter([&] {
        char drained[4096];
        while (filled > 0) {
          const ssize_t n = ::read(other, drained, sizeof drained);
          if (n > 0) filled -= n;
        }
      });
      EXPECT_EQ(file.Write("z", 1, &written), IoResult::kOk);
    }
    EXPECT_EQ(written, 1u);
  }
  ::close(other);

  {  // A lock that waits for another handle to let go of it.
    const std::string path = dir.Path("f");
    test::WriteFileBytes(path, kOld);
    File holder, waiter;
    ASSERT_EQ(holder.Open(path.c_str(), OpenMode::kUpdate), IoResult::kOk);
    ASSERT_EQ(waiter.Open(path.c_str(), OpenMode::kUpdate), IoResult::kOk);
    ASSERT_EQ(holder.Lock(LockKind::kExclusive, 1u << 30), IoResult::kOk);
    Interrupter interrupter([&] { holder.Close(); });
    EXPECT_EQ(waiter.Lock(LockKind::kExclusive, 1u << 30), IoResult::kOk);
  }
}

#endif

}  // namespace
}  // namespace vypak
