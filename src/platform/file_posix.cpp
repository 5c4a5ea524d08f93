// File layer for POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "platform/file.h"

namespace vypak {
namespace {

struct ErrnoReason {
  int error;
  IoResult reason;
};

// errno values that are not kOther.
constexpr ErrnoReason kErrnoReasons[] = {
    {EACCES, IoResult::kAccessDenied},
    {EPERM, IoResult::kAccessDenied},
    {EROFS, IoResult::kAccessDenied},
    {ENOSPC, IoResult::kNoSpace},
#ifdef EDQUOT
    {EDQUOT, IoResult::kNoSpace},
#endif
};

IoResult LastError() {
  const int error = errno;
  for (const ErrnoReason& entry : kErrnoReasons) {
    if (entry.error == error) return entry.reason;
  }
  return IoResult::kOther;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kCheck:
    case OpenMode::kReadSequential:
      return O_RDONLY;
    case OpenMode::kUpdate:
      return O_RDWR;
    case OpenMode::kCreate:
      return O_WRONLY | O_CREAT;
  }
  return O_RDONLY;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

IoResult File::Open(const char* path, OpenMode mode) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end; it is
  // cleared at once so that reads and writes behave as usual.  On Linux an
  // open for reading and writing never waits, so it goes without.
#if defined(__linux__)
  const bool mayWait = mode != OpenMode::kUpdate;
#else
  const bool mayWait = true;
#endif
  int fd;
  do {
    fd = ::open(path, OpenFlags(mode) | O_CLOEXEC | (mayWait ? O_NONBLOCK : 0), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  // None of the other status flags F_SETFL sets (O_APPEND, O_SYNC, ...) is
  // used, so clearing them all clears O_NONBLOCK alone.
  if (mayWait && ::fcntl(fd, F_SETFL, 0) < 0) {
    const IoResult reason = LastError();
    ::close(fd);
    return reason;
  }
#if defined(POSIX_FADV_SEQUENTIAL)
  if (mode == OpenMode::kReadSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  handle_ = fd;
  return IoResult::kOk;
}

IoResult File::Read(void* buffer, uint32_t size, uint32_t* got) {
  ssize_t n;
  do {
    n = ::read(Fd(handle_), buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *got = 0;
    return LastError();
  }
  *got = static_cast<uint32_t>(n);
  return IoResult::kOk;
}

IoResult File::Write(const void* buffer, uint32_t size, uint32_t* written) {
  // write() may stop early (a signal, or the device filling up); carry on
  // with the rest so that the reason for a real stop is reported.
  const auto* p = static_cast<const unsigned char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(Fd(handle_), p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *written = done;
      return LastError();
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *written = done;
  return IoResult::kOk;
}

IoResult File::Seek(int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::kBegin ? SEEK_SET : SEEK_CUR;
  if (::lseek(Fd(handle_), static_cast<off_t>(offset), whence) < 0) return LastError();
  return IoResult::kOk;
}

IoResult File::Size(uint64_t* size) {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  *size = static_cast<uint64_t>(st.st_size);
  return IoResult::kOk;
}

IoResult File::Truncate(uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(Fd(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? IoResult::kOk : LastError();
}

IoResult File::Identity(FileIdentity* identity) {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->index = static_cast<uint64_t>(st.st_ino);
  return IoResult::kOk;
}

void File::Close() {
  if (handle_ == kClosed) return;
  // The descriptor is released even when close() reports an error; retrying
  // could close a descriptor another thread has just been given.
  ::close(Fd(handle_));
  handle_ = kClosed;
}

}  // namespace vypak
