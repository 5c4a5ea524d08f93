// ReadLock: a reader's shared lock on one byte of a file.
#include <gtest/gtest.h>

#include "test_support.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#endif

namespace vypak::test {

#if defined(_WIN32)

namespace {
// Splits the 64-bit offset into the two 32-bit halves the lock calls take, so 0x100000005 gives
// Offset 5 and OffsetHigh 1.
OVERLAPPED Place(uint64_t offset) {
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}
}  // namespace

ReadLock::ReadLock(const std::string& path, uint64_t offset) : offset_(offset) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << path << ": cannot be opened";
    return;
  }
  OVERLAPPED place = Place(offset);
  // Flags of 0 ask for a shared lock and wait until it is granted; the 1 and 0 are the low and
  // high halves of a one-byte length.
  if (!LockFileEx(h, 0, 0, 1, 0, &place)) {
    CloseHandle(h);
    ADD_FAILURE() << path << ": no shared lock";
    return;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
}

// Does nothing after a failed constructor or an earlier Release, since both leave -1 in handle_;
// the destructor relies on this.
void ReadLock::Release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED place = Place(offset_);
  UnlockFileEx(h, 0, 1, 0, &place);
  CloseHandle(h);
  handle_ = -1;
}

#else

ReadLock::ReadLock(const std::string& path, uint64_t offset) : offset_(offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << path << ": cannot be opened";
    return;
  }
  struct flock lock;
  // F_OFD_SETLK requires l_pid to be 0, which this clearing provides.
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
#if defined(F_OFD_SETLK)
  // This lock belongs to the open file, so it also conflicts with locks taken through other opens
  // in the same process; an F_SETLK lock belongs to the process.
  const int command = F_OFD_SETLK;
#else
  const int command = F_SETLK;
#endif
  if (::fcntl(fd, command, &lock) != 0) {
    ::close(fd);
    ADD_FAILURE() << path << ": no shared lock";
    return;
  }
  handle_ = fd;
}

void ReadLock::Release() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(handle_));  // lets go of the lock
  handle_ = -1;
}

#endif

}  // namespace vypak::test
