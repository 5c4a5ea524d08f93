// hold_lock FILE OFFSET SECONDS [shared]: holds an exclusive lock on the
// byte at OFFSET of FILE for SECONDS, as another program changing a package
// would, printing "held" once it has it; with "shared", a shared lock
// through a handle that may only read, as a reader of a shared store would.
// Exits 125 when FILE cannot be opened or locked.
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "shared")) {
    std::fprintf(stderr, "usage: hold_lock FILE OFFSET SECONDS [shared]\n");
    return 125;
  }
  const bool shared = argc == 5;
  const unsigned long long offset = std::strtoull(argv[2], nullptr, 10);
  const double seconds = std::strtod(argv[3], nullptr);
#if defined(_WIN32)
  HANDLE h = CreateFileA(argv[1], shared ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place)) {
    std::fprintf(stderr, "hold_lock: %s cannot be locked (error %lu)\n", argv[1], GetLastError());
    return 125;
  }
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds * 1000));
  UnlockFileEx(h, 0, 1, 0, &place);
  CloseHandle(h);
#else
  const int fd = ::open(argv[1], (shared ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = shared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0) {
    std::fprintf(stderr, "hold_lock: %s cannot be locked: %s\n", argv[1], std::strerror(errno));
    return 125;
  }
  std::printf("held\n");
  std::fflush(stdout);
  struct timespec pause;
  pause.tv_sec = static_cast<time_t>(seconds);
  pause.tv_nsec = static_cast<long>((seconds - static_cast<double>(pause.tv_sec)) * 1e9);
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  ::close(fd);
#endif
  return 0;
}
