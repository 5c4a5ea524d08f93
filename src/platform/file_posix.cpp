// File layer for POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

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

// What the layer asks of an open file: its size and its identity.
struct FileStatus {
  uint64_t size;
  uint64_t device;
  uint64_t index;
};

// Through statx on Linux: glibc gives fstat its own symbol version only from
// 2.33 on, statx exists since 2.28 (and emulates itself on kernels without
// it), so the library loads on glibc 2.28.  The device number is made as
// st_dev is, so identities compare alike either way.  false with errno set
// on failure.
bool StatusOf(int fd, FileStatus* status) {
#if defined(__linux__) && defined(STATX_SIZE)
  struct statx st;
  constexpr unsigned kWanted = STATX_SIZE | STATX_INO;
  if (::statx(fd, "", AT_EMPTY_PATH, kWanted, &st) != 0) return false;  // GCOVR_EXCL_BR_LINE: as fstat, it does not fail on an open descriptor
  if ((st.stx_mask & kWanted) != kWanted) {  // GCOVR_EXCL_BR_LINE: every local file system gives size and inode
    errno = ENODATA;
    return false;
  }
  status->size = st.stx_size;
  status->device = static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
  status->index = st.stx_ino;
#else
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  status->size = static_cast<uint64_t>(st.st_size);
  status->device = static_cast<uint64_t>(st.st_dev);
  status->index = static_cast<uint64_t>(st.st_ino);
#endif
  return true;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {  // GCOVR_EXCL_BR_LINE: every mode is a case; the end only quiets the compiler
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

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);  // GCOVR_EXCL_BR_LINE: opens here never wait, so a signal cannot interrupt them
  return fd;
}

// True when `path` is a symbolic link.  Through readlink, not lstat, which
// has a symbol of its own only from glibc 2.33 on.
bool IsLink(const char* path) {
  char first;
  return ::readlink(path, &first, 1) >= 0;
}

// Opens in kCreate mode and tells whether the file was made: an exclusive
// create first (a new package is the usual case), else the existing file.
int OpenForCreate(const char* path, int flags, bool* created) {
  for (;;) {
    int fd = OpenRetrying(path, flags | O_EXCL);
    if (fd >= 0 || errno != EEXIST) {
      *created = fd >= 0;
      return fd;
    }
    fd = OpenRetrying(path, flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) {
      *created = false;
      return fd;
    }
    // A link to nothing: the exclusive create sees the link, the plain open
    // finds no file behind it.  The file is made where the link points, as
    // an open that may create does.
    if (IsLink(path)) {  // GCOVR_EXCL_BR_LINE: else the file was removed between two opens, a race no test can time
      fd = OpenRetrying(path, flags);
      *created = fd >= 0;
      return fd;
    }
    // Removed between the two opens: try again.
  }
}

// A byte-range lock of the open file description where the system has
// them (Linux), so that two descriptors of one process exclude each other;
// elsewhere the process-wide record lock.
#if defined(F_OFD_SETLKW)
constexpr int kLockWait = F_OFD_SETLKW;
constexpr int kLockTry = F_OFD_SETLK;
#else
constexpr int kLockWait = F_SETLKW;
constexpr int kLockTry = F_SETLK;
#endif

struct flock ByteLock(LockKind kind, uint64_t offset) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  return lock;
}

// Milliseconds on a clock that no change of the system's time moves.
uint64_t NowMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void PauseMs(uint64_t ms) {
  struct timespec pause;
  pause.tv_sec = static_cast<time_t>(ms / 1000);
  pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  // A signal that cuts the pause short only makes the next try come sooner;
  // the time limit is kept by the clock.
  ::nanosleep(&pause, nullptr);
}

// How a lock that does not wait says that another handle holds the byte.
bool HeldByAnother(int error) {
  return error == EAGAIN || error == EACCES;  // GCOVR_EXCL_BR_LINE: Linux answers with EAGAIN; EACCES is other systems' answer
}

// The longest pause between two tries: short, so that a lock let go
// between two readers' holds is seen.
constexpr uint64_t kLongestPauseMs = 10;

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
  const int flags = OpenFlags(mode) | O_CLOEXEC | (mayWait ? O_NONBLOCK : 0);
  created_ = false;
  const int fd =
      mode == OpenMode::kCreate ? OpenForCreate(path, flags, &created_) : OpenRetrying(path, flags);
  if (fd < 0) return LastError();
  // None of the other status flags F_SETFL sets (O_APPEND, O_SYNC, ...) is
  // used, so clearing them all clears O_NONBLOCK alone.
  if (mayWait && ::fcntl(fd, F_SETFL, 0) < 0) {  // GCOVR_EXCL_BR_LINE: F_SETFL on a descriptor just opened does not fail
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
    if (n == 0) break;  // GCOVR_EXCL_BR_LINE: write() returns 0 only when asked for 0 bytes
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
  FileStatus st;
  if (!StatusOf(Fd(handle_), &st)) return LastError();  // GCOVR_EXCL_BR_LINE: the status of an open descriptor does not fail
  *size = st.size;
  return IoResult::kOk;
}

IoResult File::Truncate(uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(Fd(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);  // GCOVR_EXCL_BR_LINE: ftruncate does not wait for a signal to interrupt
  return rc == 0 ? IoResult::kOk : LastError();
}

IoResult File::Identity(FileIdentity* identity) {
  FileStatus st;
  if (!StatusOf(Fd(handle_), &st)) return LastError();  // GCOVR_EXCL_BR_LINE: the status of an open descriptor does not fail
  identity->device = st.device;
  identity->index = st.index;
  return IoResult::kOk;
}

IoResult File::Flush() {
  int rc;
  do {
#if defined(__APPLE__)
    // fsync leaves the data in the drive's cache there.
    rc = ::fcntl(Fd(handle_), F_FULLFSYNC);
#elif defined(__linux__)
    rc = ::fdatasync(Fd(handle_));
#else
    rc = ::fsync(Fd(handle_));
#endif
  } while (rc != 0 && errno == EINTR);  // GCOVR_EXCL_BR_LINE: fdatasync does not wait for a signal to interrupt
  return rc == 0 ? IoResult::kOk : LastError();
}

void File::StartWriteback(uint64_t offset, uint64_t length) {
#if defined(__linux__)
  ::sync_file_range(Fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

IoResult File::Lock(LockKind kind, uint64_t offset) {
  struct flock lock = ByteLock(kind, offset);
  int rc;
  do {
    rc = ::fcntl(Fd(handle_), kLockWait, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? IoResult::kOk : LastError();
}

LockWait File::LockWithin(LockKind kind, uint64_t offset, uint32_t waitMs) {
  struct flock lock = ByteLock(kind, offset);
  const uint64_t start = NowMs();
  uint64_t pause = 1;
  // A lock that does not wait is not interrupted by a signal.
  while (::fcntl(Fd(handle_), kLockTry, &lock) != 0) {
    if (!HeldByAnother(errno)) return LockWait::kNoLocks;
    const uint64_t waited = NowMs() - start;
    if (waited >= waitMs) return LockWait::kHeld;
    PauseMs(std::min(pause, waitMs - waited));
    pause = std::min(pause * 2, kLongestPauseMs);
  }
  return LockWait::kLocked;
}

LockWait File::LockAhead(uint64_t offset, uint64_t gate, uint32_t waitMs) {
  const uint64_t start = NowMs();
  const LockWait atGate = LockWithin(LockKind::kExclusive, gate, waitMs);
  if (atGate == LockWait::kHeld) return atGate;
  const uint64_t left = waitMs - std::min<uint64_t>(NowMs() - start, waitMs);
  const LockWait got = LockWithin(LockKind::kExclusive, offset, static_cast<uint32_t>(left));
  if (atGate == LockWait::kLocked) Unlock(gate);
  return got;
}

void File::Unlock(uint64_t offset) {
  struct flock lock = ByteLock(LockKind::kShared, offset);
  lock.l_type = F_UNLCK;
  ::fcntl(Fd(handle_), kLockTry, &lock);
}

IoResult File::FlushFolderOf(const char* path) {
  // A file made through a link has its entry in the folder the link points
  // into.
  std::string resolved;
  if (IsLink(path)) {
    char* real = ::realpath(path, nullptr);
    if (real == nullptr) return LastError();  // GCOVR_EXCL_BR_LINE: a link to the file just made resolves
    resolved = real;
    std::free(real);
    path = resolved.c_str();
  }
  const char* slash = std::strrchr(path, '/');
  std::string folder;
  if (slash == nullptr) {
    folder = ".";
  } else if (slash == path) {
    folder = "/";
  } else {
    folder.assign(path, static_cast<size_t>(slash - path));
  }
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);  // GCOVR_EXCL_BR_LINE: fsync does not wait for a signal to interrupt
  // Some file systems cannot flush a folder and say so; their entries are
  // as durable as they can be made.
  const IoResult result = rc == 0 || errno == EINVAL ? IoResult::kOk : LastError();  // GCOVR_EXCL_BR_LINE: a folder that can be opened fails its fsync only on a device error
  ::close(fd);
  return result;
}

void File::Close() {
  if (handle_ == kClosed) return;
  // The descriptor is released even when close() reports an error; retrying
  // could close a descriptor another thread has just been given.
  ::close(Fd(handle_));
  handle_ = kClosed;
}

}  // namespace vypak
