// Temporary outputs, interrupts and locks on Windows.
//
// A console control event is handled on a thread of its own while the main
// thread may be inside the library with the temporary file open, which
// Windows does not let anyone delete.  So the handler only notes the
// interrupt; the main thread takes it between steps (TakeInterrupt), once
// its files are closed.  When nothing is being written, the handler ends
// the process at once.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "format/rollback.h"
#include "output/files.h"

namespace vypak::cli {

std::filesystem::path ToPath(const std::string& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(path.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), size, wide.data(), n);
  return std::filesystem::path(wide);
}

std::string FromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

namespace {

constexpr UINT kInterruptedExit = 130;
// Closing the console ends the process a few seconds after the event; the
// handler waits at most this long for the main thread to clean up.
constexpr DWORD kCloseWaitMs = 4000;

CRITICAL_SECTION g_lock;
bool g_lockReady = false;
std::string g_temp[kTempSlots];  // under g_lock; empty when the slot holds no file
int g_holds = 0;     // under g_lock
volatile LONG g_interrupted = 0;

class Locked {
 public:
  Locked() {
    if (g_lockReady) EnterCriticalSection(&g_lock);
  }
  ~Locked() {
    if (g_lockReady) LeaveCriticalSection(&g_lock);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

bool AnyTemp() {
  for (const std::string& t : g_temp) {
    if (!t.empty()) return true;
  }
  return false;
}

void DeleteTemps() {
  for (const std::string& t : g_temp) {
    if (!t.empty()) DeleteFileA(t.c_str());
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  {
    Locked locked;
    if (!AnyTemp() && g_holds == 0) ExitProcess(kInterruptedExit);  // nothing to clean up
    InterlockedExchange(&g_interrupted, 1);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;  // taken by the main thread
  // The process ends when this returns: give the main thread time to take
  // the interrupt (it exits, which ends this thread too).
  for (DWORD waited = 0; waited < kCloseWaitMs; waited += 50) Sleep(50);
  Locked locked;
  DeleteTemps();
  return FALSE;
}

std::string Reason(DWORD error, const std::string& destination) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY: return "access denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on the device";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      if (FolderMissing(destination)) return "its folder does not exist";
      break;
    default: break;
  }
  return "the system reported error " + std::to_string(error);
}

// Six characters that make a name new; CREATE_NEW makes sure it is.
void FillRandom(std::string& path) {
  static uint64_t state = 0;
  if (state == 0) state = GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 32);
  const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = path.size() - 6; i < path.size(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    path[i] = digits[(state >> 33) % 36];
  }
}

// 100-nanosecond steps since 1601-01-01, the system's file times.
FILETIME ToFileTime(const Moment& moment) {
  constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
  const uint64_t steps = static_cast<uint64_t>(moment.seconds + kEpochDifference) * 10000000u +
                         moment.nanoseconds / 100;
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(steps);
  t.dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return t;
}

// The attributes of `word` that a program may give a file.
DWORD SettableAttributes(uint32_t word) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_TEMPORARY;
  const DWORD settable = word & kSettable;
  return settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable;
}

OVERLAPPED LockPlace(uint64_t offset) {
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

}  // namespace

namespace detail {
void AllowUnnamedTemp(bool) {}
}  // namespace detail

bool LinkMayBeFollowed(const std::string&) { return true; }

void InstallInterruptHandlers() {
  InitializeCriticalSection(&g_lock);
  g_lockReady = true;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void TakeInterrupt() {
  if (InterlockedCompareExchange(&g_interrupted, 0, 0) == 0) return;
  Locked locked;
  if (g_holds > 0) return;  // the last hold takes it
  DeleteTemps();
  ExitProcess(kInterruptedExit);
}

bool NoInterruptWaiting() { return InterlockedCompareExchange(&g_interrupted, 0, 0) == 0; }

InterruptHold::InterruptHold() {
  Locked locked;
  ++g_holds;
}

InterruptHold::~InterruptHold() {
  {
    Locked locked;
    --g_holds;
  }
  TakeInterrupt();
}

bool TempOutput::CreateTemp(std::string path, std::string* error) {
  Locked locked;  // created and registered together
  int slot = 0;
  while (slot < kTempSlots && !g_temp[slot].empty()) ++slot;
  if (slot == kTempSlots) {
    *error = destination_ + ": cannot be created: too many temporary files at once";
    return false;
  }
  DWORD failure = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && failure == ERROR_FILE_EXISTS; ++attempt) {
    FillRandom(path);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      failure = ERROR_SUCCESS;
    } else {
      failure = GetLastError();
      if (failure == ERROR_ALREADY_EXISTS) failure = ERROR_FILE_EXISTS;
    }
  }
  if (failure != ERROR_SUCCESS) {
    *error = destination_ + ": cannot be created: " + Reason(failure, destination_);
    return false;
  }
  g_temp[slot] = path;
  slot_ = slot;
  temp_ = std::move(path);
  return true;
}

TempOutput::Outcome TempOutput::CommitTemp(bool replace, std::string* error) {
  DWORD failure = ERROR_SUCCESS;
  const char* step = nullptr;  // what failed, when it is not the move itself
  // The data reaches stable storage before the name does, with the time
  // when one is set.
  HANDLE h = CreateFileA(temp_.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failure = GetLastError();
  } else {
    if (metadata_.modified) {
      const FILETIME written = ToFileTime(*metadata_.modified);
      if (!SetFileTime(h, nullptr, nullptr, &written)) {
        failure = GetLastError();
        step = "its modification time cannot be set";
      }
    }
    if (failure == ERROR_SUCCESS && !FlushFileBuffers(h)) failure = GetLastError();
    CloseHandle(h);
  }
  // A read-only file that is replaced stops being read-only for the move
  // and is made so again if the move fails.
  DWORD replacedAttributes = INVALID_FILE_ATTRIBUTES;
  bool attributesSet = false;
  if (failure == ERROR_SUCCESS && metadata_.attributes) {
    if (!SetFileAttributesA(temp_.c_str(), SettableAttributes(*metadata_.attributes))) {
      failure = GetLastError();
      step = "its attributes cannot be set";
    } else {
      attributesSet = true;
    }
  }
  if (failure == ERROR_SUCCESS) {
    Locked locked;
    if (replace) {
      replacedAttributes = GetFileAttributesA(destination_.c_str());
      if (replacedAttributes != INVALID_FILE_ATTRIBUTES &&
          (replacedAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
          (replacedAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesA(destination_.c_str(), replacedAttributes & ~FILE_ATTRIBUTE_READONLY);
      } else {
        replacedAttributes = INVALID_FILE_ATTRIBUTES;
      }
    }
    // Write-through: the move is on stable storage when it returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExA(temp_.c_str(), destination_.c_str(), flags)) {
      g_temp[slot_].clear();
      temp_.clear();
    } else {
      failure = GetLastError();
      if (replacedAttributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesA(destination_.c_str(), replacedAttributes);
      }
    }
  }
  if (failure == ERROR_SUCCESS) return Outcome::kDone;
  // A read-only temporary file could not be removed.
  if (attributesSet) SetFileAttributesA(temp_.c_str(), FILE_ATTRIBUTE_NORMAL);
  Discard();
  if (step == nullptr && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)) {
    return Outcome::kExists;
  }
  *error = destination_ + ": " + (step != nullptr ? step : "cannot be put in place") + ": " +
           Reason(failure, destination_);
  return Outcome::kFailed;
}

void TempOutput::RemoveTemp() {
  Locked locked;
  DeleteFileA(temp_.c_str());
  g_temp[slot_].clear();
  temp_.clear();
}

SessionLock::Outcome SessionLock::Acquire(const std::string& path, double waitSeconds) {
  Release();
  // Reading and writing, like the library's own handle, and sharing
  // everything, so that the library and readers open it as usual.
  HANDLE h = CreateFileW(ToPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Outcome::kUnlocked;  // the caller's own open says why
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Outcome::kUnlocked;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds < 0 ? 0 : waitSeconds));
  for (;;) {
    OVERLAPPED place = LockPlace(kSessionLockOffset);
    // Without a time limit the synchronous handle waits in LockFileEx.
    const DWORD flags =
        LOCKFILE_EXCLUSIVE_LOCK | (waitSeconds < 0 ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (LockFileEx(h, flags, 0, 1, 0, &place)) break;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      CloseHandle(h);
      return Outcome::kUnlocked;  // a file system without locks
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      CloseHandle(h);
      return Outcome::kTimedOut;
    }
    Sleep(10);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return Outcome::kLocked;
}

bool SessionLock::SaveLockHeld(double waitSeconds) {
  if (handle_ == -1) return false;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  for (;;) {
    OVERLAPPED place = LockPlace(kSaveLockOffset);
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
      UnlockFileEx(h, 0, 1, 0, &place);
      return false;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return false;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    Sleep(10);
  }
}

void SessionLock::Release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // A lock left to CloseHandle is released only some time later.
  OVERLAPPED place = LockPlace(kSessionLockOffset);
  UnlockFileEx(h, 0, 1, 0, &place);
  CloseHandle(h);
  handle_ = -1;
}

}  // namespace vypak::cli
