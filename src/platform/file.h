// The file layer: the only part of the library that talks to the operating
// system.  One implementation per platform is linked in (file_posix.cpp,
// file_win32.cpp); test binaries may link a test-only one instead.
#pragma once

#include <cstdint>

namespace vypak {

// How a file is opened.  Every mode is binary and never exclusive (others
// may read and write the file meanwhile), and no handle is inherited by
// child processes.
enum class OpenMode : uint8_t {
  kCheck,           // read only; the file must exist
  kReadSequential,  // read only, read from start to end; the file must exist
  kUpdate,          // read and write at position 0; the file must exist
  kCreate,          // write only at position 0, created writable if absent,
                    // never truncated
};

// Outcome of a file-layer call: success, or why it failed.
enum class IoResult : uint8_t {
  kOk,
  kAccessDenied,  // permission, sharing or lock conflict, write-protected media
  kNoSpace,       // the device is full (or the quota is used up)
  kOther,
};

// Identifies a file independently of the path that named it, so that two
// spellings of one path or two hard links compare equal.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

enum class SeekOrigin : uint8_t { kBegin, kCurrent };

// A lock on one byte of a file, far past the end of any package so that it
// never stands in the way of a reader that takes no lock.  Locks belong to
// the open file (the handle), not to the process: two handles of one
// process exclude each other like two processes do, and closing a handle
// releases its lock.
enum class LockKind : uint8_t { kShared, kExclusive };

// Outcome of a lock wait with a time limit.
enum class LockWait : uint8_t {
  kLocked,
  kHeld,     // another handle held a conflicting lock for the whole wait
  kNoLocks,  // the file system (or the handle's access) offers no such lock
};

// An open file.  Closes itself when it goes out of scope.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept
      : handle_(other.handle_),
        created_(other.created_),
        locked_(other.locked_),
        lockOffset_(other.lockOffset_) {
    other.handle_ = kClosed;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`; the file must be closed.
  IoResult Open(const char* path, OpenMode mode);

  // True when the last Open made the file (kCreate of a missing file).
  bool Created() const { return created_; }

  // Reads up to `size` bytes (at most 2^31 - 1) with one call; `*got` is the
  // number read, 0 at the end of the file.
  IoResult Read(void* buffer, uint32_t size, uint32_t* got);

  // Writes `size` bytes (at most 2^31 - 1); `*written` is the number that
  // reached the file.  A write that stops early without a reason from the
  // system reports kOk with `*written` below `size`.
  IoResult Write(const void* buffer, uint32_t size, uint32_t* written);

  IoResult Seek(int64_t offset, SeekOrigin origin);
  IoResult Size(uint64_t* size);
  // Cuts the file to `size` bytes; the position is left undefined.
  IoResult Truncate(uint64_t size);
  IoResult Identity(FileIdentity* identity);

  // Puts what has been written to the file on stable storage: its bytes and
  // what is needed to read them back (its size).  Returns once the device
  // has them, or why it could not (kNoSpace where the file system allocates
  // late, else mostly kOther).
  IoResult Flush();

  // Asks the system to start writing `length` bytes at `offset` to the
  // device without waiting, so that a later Flush has less left to do.  A
  // hint: it promises nothing and reports nothing.
  void StartWriteback(uint64_t offset, uint64_t length);

  // Waits for `kind` of lock on the byte at `offset` (a shared lock needs
  // read access, an exclusive one write access on POSIX systems).  Released
  // by Close.  Fails when the file system offers no locks.
  IoResult Lock(LockKind kind, uint64_t offset);

  // As Lock, but tries again and again (with short pauses) only until
  // `waitMs` milliseconds have passed on a monotonic clock; 0 tries once.
  LockWait LockWithin(LockKind kind, uint64_t offset, uint32_t waitMs);

  // An exclusive LockWithin of `offset` that readers coming later do not
  // keep out: it holds `gate` exclusively while it waits (readers that pass
  // through `gate` before they lock `offset` then wait behind it), and lets
  // go of `gate` before it returns.  Both waits together last at most
  // `waitMs`.
  LockWait LockAhead(uint64_t offset, uint64_t gate, uint32_t waitMs);

  // Lets go of a lock that this handle holds on the byte at `offset`.
  void Unlock(uint64_t offset);

  // Puts the folder entry of the file at `path` on stable storage (after
  // the file was created or renamed there).  Where the system keeps folder
  // entries durable with the file's own flush, this does nothing.
  static IoResult FlushFolderOf(const char* path);

  bool IsOpen() const { return handle_ != kClosed; }
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  // A descriptor or a handle, whatever the implementation uses.
  intptr_t handle_ = kClosed;
  bool created_ = false;
  bool locked_ = false;  // Windows releases a lock explicitly before closing
  uint64_t lockOffset_ = 0;
};

inline File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    created_ = other.created_;
    locked_ = other.locked_;
    lockOffset_ = other.lockOffset_;
    other.handle_ = kClosed;
  }
  return *this;
}

}  // namespace vypak
