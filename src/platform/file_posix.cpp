// File layer for POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include <cstddef>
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
  if (::statx(fd, "", AT_EMPTY_PATH, kWanted, &st) != 0) return false;
  if ((st.stx_mask & kWanted) != kWanted) {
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

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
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
    // Removed between the two opens: try again.
  }
}

// A byte-range lock of the open file description where the system has
// them (Linux), so that two descriptors of one process exclude each other;
// elsewhere the process-wide record lock.
#if defined(F_OFD_SETLKW)
constexpr int kLockWait = F_OFD_SETLKW;
#else
constexpr int kLockWait = F_SETLKW;
#endif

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
  FileStatus st;
  if (!StatusOf(Fd(handle_), &st)) return LastError();
  *size = st.size;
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
  FileStatus st;
  if (!StatusOf(Fd(handle_), &st)) return LastError();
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
  } while (rc != 0 && errno == EINTR);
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
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(Fd(handle_), kLockWait, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? IoResult::kOk : LastError();
}

IoResult File::FlushFolderOf(const char* path) {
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
  } while (rc != 0 && errno == EINTR);
  // Some file systems cannot flush a folder and say so; their entries are
  // as durable as they can be made.
  const IoResult result = rc == 0 || errno == EINVAL ? IoResult::kOk : LastError();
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
