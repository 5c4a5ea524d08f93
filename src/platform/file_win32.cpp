// File layer for Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/file.h"

namespace vypak {
namespace {

struct ErrorReason {
  DWORD error;
  IoResult reason;
};

// System error codes that are not kOther.
constexpr ErrorReason kErrorReasons[] = {
    {ERROR_ACCESS_DENIED, IoResult::kAccessDenied},
    {ERROR_SHARING_VIOLATION, IoResult::kAccessDenied},
    {ERROR_LOCK_VIOLATION, IoResult::kAccessDenied},
    {ERROR_WRITE_PROTECT, IoResult::kAccessDenied},
    {ERROR_NOT_READY, IoResult::kAccessDenied},
    {ERROR_DISK_FULL, IoResult::kNoSpace},
    {ERROR_HANDLE_DISK_FULL, IoResult::kNoSpace},
};

IoResult LastError() {
  const DWORD error = GetLastError();
  for (const ErrorReason& entry : kErrorReasons) {
    if (entry.error == error) return entry.reason;
  }
  return IoResult::kOther;
}

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

IoResult File::Open(const char* path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case OpenMode::kCheck:
      break;
    case OpenMode::kReadSequential:
      flags |= FILE_FLAG_SEQUENTIAL_SCAN;
      break;
    case OpenMode::kUpdate:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    case OpenMode::kCreate:
      // Reading attributes (not data) lets the size and identity of the
      // file be asked for.
      access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
      disposition = OPEN_ALWAYS;
      break;
  }
  // Others may read and write meanwhile, but not delete.  No security
  // attributes: the handle is not inherited.
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  // OPEN_ALWAYS tells an existing file by this code on success.
  created_ = mode == OpenMode::kCreate && GetLastError() != ERROR_ALREADY_EXISTS;
  locked_ = false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return IoResult::kOk;
}

IoResult File::Read(void* buffer, uint32_t size, uint32_t* got) {
  DWORD n = 0;
  if (!ReadFile(Native(handle_), buffer, size, &n, nullptr)) {
    *got = 0;
    return LastError();
  }
  *got = n;
  return IoResult::kOk;
}

IoResult File::Write(const void* buffer, uint32_t size, uint32_t* written) {
  DWORD n = 0;
  if (!WriteFile(Native(handle_), buffer, size, &n, nullptr)) {
    *written = 0;
    return LastError();
  }
  *written = n;
  return IoResult::kOk;
}

IoResult File::Seek(int64_t offset, SeekOrigin origin) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  const DWORD method = origin == SeekOrigin::kBegin ? FILE_BEGIN : FILE_CURRENT;
  if (!SetFilePointerEx(Native(handle_), distance, nullptr, method)) return LastError();
  return IoResult::kOk;
}

IoResult File::Size(uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(Native(handle_), &value)) return LastError();
  *size = static_cast<uint64_t>(value.QuadPart);
  return IoResult::kOk;
}

IoResult File::Truncate(uint64_t size) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(Native(handle_), distance, nullptr, FILE_BEGIN)) return LastError();
  if (!SetEndOfFile(Native(handle_))) return LastError();
  return IoResult::kOk;
}

IoResult File::Identity(FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Native(handle_), &info)) return LastError();
  identity->device = info.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return IoResult::kOk;
}

IoResult File::Flush() {
  if (!FlushFileBuffers(Native(handle_))) return LastError();
  return IoResult::kOk;
}

// Windows writes cached data back on its own schedule and has no call to
// start it early for a range.
void File::StartWriteback(uint64_t, uint64_t) {}

namespace {

OVERLAPPED LockPlace(uint64_t offset) {
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

}  // namespace

IoResult File::Lock(LockKind kind, uint64_t offset) {
  // The handle is synchronous, so LockFileEx waits for the lock.
  OVERLAPPED place = LockPlace(offset);
  const DWORD flags = kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!LockFileEx(Native(handle_), flags, 0, 1, 0, &place)) return LastError();
  locked_ = true;
  lockOffset_ = offset;
  return IoResult::kOk;
}

LockWait File::LockWithin(LockKind kind, uint64_t offset, uint32_t waitMs) {
  const DWORD flags =
      (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  // GetTickCount wraps after 49 days; the difference of two readings does
  // not.
  const DWORD start = GetTickCount();
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED place = LockPlace(offset);
    if (LockFileEx(Native(handle_), flags, 0, 1, 0, &place)) break;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return LockWait::kNoLocks;
    const DWORD waited = GetTickCount() - start;
    if (waited >= waitMs) return LockWait::kHeld;
    Sleep(pause < waitMs - waited ? pause : waitMs - waited);
    pause = pause * 2 < 10 ? pause * 2 : 10;
  }
  locked_ = true;
  lockOffset_ = offset;
  return LockWait::kLocked;
}

LockWait File::LockAhead(uint64_t offset, uint64_t gate, uint32_t waitMs) {
  const DWORD start = GetTickCount();
  const LockWait atGate = LockWithin(LockKind::kExclusive, gate, waitMs);
  if (atGate == LockWait::kHeld) return atGate;
  const DWORD waited = GetTickCount() - start;
  const LockWait got =
      LockWithin(LockKind::kExclusive, offset, waited < waitMs ? waitMs - waited : 0);
  if (atGate == LockWait::kLocked) Unlock(gate);
  return got;
}

void File::Unlock(uint64_t offset) {
  OVERLAPPED place = LockPlace(offset);
  UnlockFileEx(Native(handle_), 0, 1, 0, &place);
  if (locked_ && lockOffset_ == offset) locked_ = false;
}

IoResult File::FlushFolderOf(const char*) {
  // NTFS logs folder changes, and the file's own flush writes its entry; a
  // folder handle cannot be flushed without administrator rights.
  return IoResult::kOk;
}

void File::Close() {
  if (handle_ == kClosed) return;
  // A lock left to CloseHandle is released only some time later.
  if (locked_) {
    OVERLAPPED place = LockPlace(lockOffset_);
    UnlockFileEx(Native(handle_), 0, 1, 0, &place);
    locked_ = false;
  }
  CloseHandle(Native(handle_));
  handle_ = kClosed;
}

}  // namespace vypak
