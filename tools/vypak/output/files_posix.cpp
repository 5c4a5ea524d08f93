// Temporary outputs, interrupts and locks on POSIX systems.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/rollback.h"
#include "output/files.h"
#include "text/text.h"

namespace vypak::cli {

std::filesystem::path ToPath(const std::string& path) { return std::filesystem::path(path); }
std::string FromPath(const std::filesystem::path& path) { return path.string(); }

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The file in a private folder.
constexpr const char kPrivateFile[] = "output";

// What the signal handler removes for one temporary output: the file in
// its private folder and that folder (an unnamed file needs nothing).
// Written only while the signals are blocked, so the handler never sees one
// half-written.
struct Registered {
  int folder;   // the destination's folder
  int private_;  // the private folder, or -1
  char privateName[256];
};
Registered g_temp[kTempSlots];
volatile sig_atomic_t g_haveTemp[kTempSlots] = {};
int g_holds = 0;
bool g_unnamedAllowed = true;

// A slot that holds no temporary file, or -1.
int FreeSlot() {
  for (int i = 0; i < kTempSlots; ++i) {
    if (!g_haveTemp[i]) return i;
  }
  return -1;
}

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

// Blocks the signals for its lifetime; nests.
class Blocked {
 public:
  Blocked() {
    const sigset_t set = Signals();
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~Blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  sigset_t old_;
};

extern "C" void OnSignal(int signal) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (!g_haveTemp[i] || g_temp[i].private_ < 0) continue;
    ::unlinkat(g_temp[i].private_, kPrivateFile, 0);
    ::unlinkat(g_temp[i].folder, g_temp[i].privateName, AT_REMOVEDIR);
  }
  // End by the signal itself, so that the parent (a shell running a loop)
  // sees an interrupted program.  The signal is blocked while this handler
  // runs and arrives once it returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string Reason(int error, const std::string& destination) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return "access denied";
    case ENOSPC:
    case EDQUOT: return "no space left on the device";
    case ENOENT:
      if (FolderMissing(destination)) return "its folder does not exist";
      break;
    default: break;
  }
  return std::strerror(error);
}

// fsync and fdatasync, again after a signal; file systems that cannot
// flush a folder say EINVAL, and their entries are as durable as they get.
int FlushFd(int fd, bool data) {
  int rc;
  do {
#if defined(__APPLE__)
    (void)data;
    rc = ::fcntl(fd, F_FULLFSYNC);
#elif defined(__linux__)
    rc = data ? ::fdatasync(fd) : ::fsync(fd);
#else
    (void)data;
    rc = ::fsync(fd);
#endif
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || errno == EINVAL ? 0 : errno;
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Six random characters in place of the last six of `name`.
void FillRandom(std::string& name) {
  static uint64_t state = 0;
  if (state == 0) {
    state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<uint64_t>(::getpid()) << 32);
  }
  const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    name[i] = digits[(state >> 33) % 62];
  }
}

// The folder part of `path` ("." for none) and the name in it.
void Split(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->assign(1, '.');
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

// The path by which others open the file behind `fd`, the same file
// whatever happens to names meanwhile (Linux), or empty.
std::string FdPath(int fd) {
#if defined(__linux__)
  return "/proc/self/fd/" + std::to_string(fd);
#else
  (void)fd;
  return {};
#endif
}

// Moves `from` in `fromFolder` to `to` in `toFolder` unless `to` exists.
// Falls back to a link and an unlink on file systems that do not offer the
// no-replace rename.
int RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
#if defined(__linux__)
  if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
  if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return errno;
  ::unlinkat(fromFolder, from, 0);
  return 0;
}

// A lock of one byte through `fd`: of the open file description where the
// system has such locks (Linux), so that other descriptors of this process
// exclude it too, and closing them does not drop it.
bool OfdLocks() {
#if defined(F_OFD_SETLK)
  return true;
#else
  return false;
#endif
}

int LockByte(int fd, short type, uint64_t offset, bool wait) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
#if defined(F_OFD_SETLK)
  const int command = wait ? F_OFD_SETLKW : F_OFD_SETLK;
#else
  const int command = wait ? F_SETLKW : F_SETLK;
#endif
  int rc;
  do {
    rc = ::fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// An exclusive lock on the byte at `offset`, tried again and again until
// `waitSeconds` have passed (a waiting lock cannot be given a time limit):
// 0 once it is held, EAGAIN when another holder kept it, else what the
// system answered (a file system without locks).
int LockWithin(int fd, uint64_t offset, double waitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  for (;;) {
    const int failure = LockByte(fd, F_WRLCK, offset, false);
    if (failure != EAGAIN && failure != EACCES) return failure;
    if (std::chrono::steady_clock::now() >= deadline) return EAGAIN;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

namespace detail {
void AllowUnnamedTemp(bool allowed) { g_unnamedAllowed = allowed; }
}  // namespace detail

bool LinkMayBeFollowed(const std::string& link) {
  struct stat own;
  if (::lstat(link.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return true;
  std::string folder, name;
  Split(link, &folder, &name);
  struct stat dir;
  if (::stat(folder.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return own.st_uid == ::geteuid() || own.st_uid == dir.st_uid;
}

void InstallInterruptHandlers() {
  for (const int s : kSignals) {
    struct sigaction action {};
    // A signal ignored by whoever started the program (nohup, a background
    // job) stays ignored.
    if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = OnSignal;
    sigfillset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

void TakeInterrupt() {}

bool NoInterruptWaiting() { return true; }

InterruptHold::InterruptHold() {
  if (g_holds++ == 0) {
    const sigset_t set = Signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
}

InterruptHold::~InterruptHold() {
  if (--g_holds == 0) {
    const sigset_t set = Signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);  // a signal that waited arrives now
  }
}

namespace {

// Why a temporary output beside `destination` cannot be made.  It is made as
// a new file in the destination's folder, so a denial is the folder's, even
// when the destination itself may be written.
std::string CreateFailure(int failure, const std::string& destination) {
  const bool denied = failure == EACCES || failure == EPERM || failure == EROFS;
  return PathText(destination) + ": cannot be created: " +
         (denied ? std::string("access denied to its folder") : Reason(failure, destination));
}

}  // namespace

bool TempOutput::CreateTemp(std::string path, std::string* error) {
  std::string folder, privateName;
  Split(destination_, &folder, &name_);
  Split(path, &folder, &privateName);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = CreateFailure(errno, destination_);
    return false;
  }
  return CreateTempIn(fd, std::move(privateName), error);
}

bool TempOutput::CreateIn(int folder, const std::string& name, const std::string& shown,
                          std::string* error) {
  Discard();
  destination_ = shown;
  name_ = name;
  const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *error = CreateFailure(errno, destination_);
    return false;
  }
  return CreateTempIn(fd, "." + name + std::string(kTempMarker) + "XXXXXX", error);
}

bool TempOutput::CreateTempIn(int folder, std::string privateTemplate, std::string* error) {
  folder_ = folder;
  if (privateTemplate.size() >= sizeof g_temp[0].privateName) {
    CloseFd(&folder_);
    *error = PathText(destination_) + ": the path is too long for a temporary file beside it";
    return false;
  }
  // Creation and registration happen together, so that an interrupt either
  // finds the file registered or finds no file.
  Blocked blocked;
  const int slot = FreeSlot();
  if (slot < 0) {
    CloseFd(&folder_);
    *error = PathText(destination_) + ": cannot be created: too many temporary files at once";
    return false;
  }
  const auto fail = [&](int failure) {
    *error = CreateFailure(failure, destination_);
    if (file_ >= 0 && private_ >= 0) ::unlinkat(private_, kPrivateFile, 0);
    CloseFd(&file_);
    CloseFd(&private_);
    if (!privateName_.empty()) ::unlinkat(folder_, privateName_.c_str(), AT_REMOVEDIR);
    privateName_.clear();
    CloseFd(&folder_);
    return false;
  };
#if defined(O_TMPFILE)
  if (g_unnamedAllowed) {
    // The kernel gives it the mode of a new file (0666 less the umask, or
    // the folder's default ACL).
    file_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (file_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
  }
#endif
  if (file_ < 0) {
    // A private folder that no one else may enter, holding the file, made
    // under a new random name in the folder held open.  It is reached
    // through its descriptor from now on, so that renaming it and putting
    // another in its place redirects nothing.
    int failure = EEXIST;
    for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
      FillRandom(privateTemplate);
      failure = ::mkdirat(folder_, privateTemplate.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (failure != 0) return fail(failure);
    privateName_ = privateTemplate;
    private_ = ::openat(folder_, privateName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // mkdirat makes it 0700 less the umask: no one else's in any case.
    if (private_ < 0 || ::fstat(private_, &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || ::fchmod(private_, 0700) != 0) {
      // Replaced between its making and its opening: not ours to remove.
      failure = private_ < 0 ? errno : EEXIST;
      CloseFd(&private_);
      privateName_.clear();
      return fail(failure);
    }
    file_ = ::openat(private_, kPrivateFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666);
    if (file_ < 0) return fail(errno);
  }
  struct stat st;
  if (::fstat(file_, &st) != 0) return fail(errno);
  mode_ = st.st_mode & 07777;
  // Writable by its owner while it is written through its path, whatever
  // the umask; the mode it is to have is set when it is put in place.
  if ((mode_ & 0600) != 0600) ::fchmod(file_, mode_ | 0600);
  Registered& r = g_temp[slot];
  r.folder = folder_;
  r.private_ = private_;
  std::memcpy(r.privateName, privateName_.c_str(), privateName_.size() + 1);
  g_haveTemp[slot] = 1;
  slot_ = slot;
  temp_ = FdPath(file_);
  if (temp_.empty()) {
    const size_t slash = destination_.rfind('/');
    temp_ = (slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1)) +
            privateName_ + "/" + kPrivateFile;
  }
  return true;
}

namespace {

// Gives the file behind `fd` the owner and the modification time of
// `metadata` (the mode is set as the file is put in place); on failure
// says why in `*error`, naming `destination`.
bool ApplyMetadata(int fd, const OutputMetadata& metadata, const std::string& destination,
                   std::string* error) {
  if (metadata.uid && metadata.gid &&
      ::fchown(fd, static_cast<uid_t>(*metadata.uid), static_cast<gid_t>(*metadata.gid)) != 0) {
    *error = PathText(destination) + ": its owner " + std::to_string(*metadata.uid) + ":" +
             std::to_string(*metadata.gid) + " cannot be set: " + Reason(errno, destination);
    return false;
  }
  if (metadata.modified) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays that of the writing
    times[1].tv_sec = static_cast<time_t>(metadata.modified->seconds);
    times[1].tv_nsec = static_cast<long>(metadata.modified->nanoseconds);
    if (::futimens(fd, times) != 0) {
      *error = PathText(destination) + ": its modification time cannot be set: " +
               Reason(errno, destination);
      return false;
    }
  }
  return true;
}

}  // namespace

TempOutput::Outcome TempOutput::CommitTemp(bool replace, std::string* error) {
  if (!ApplyMetadata(file_, metadata_, destination_, error)) {
    Discard();
    return Outcome::kFailed;
  }
  // The data reaches stable storage before the name does; so do the owner
  // and the time when they were set.
  const bool metadataSet = metadata_.uid || metadata_.modified;
  int failure = FlushFd(file_, !metadataSet);
  bool placed = false;
  if (failure == 0) {
    Blocked blocked;
    const char* name = name_.c_str();
    if (metadata_.mode) {
      mode_ = *metadata_.mode & 07777;
    } else if (replace) {
      // The replaced file keeps its permissions; a link there is replaced
      // itself and tells nothing.
      struct stat st;
      if (::fstatat(folder_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        mode_ = st.st_mode & 0777;
      }
    }
    if (::fchmod(file_, static_cast<mode_t>(mode_)) != 0) failure = errno;
    if (failure == 0 && private_ >= 0) {
      failure = replace ? (::renameat(private_, kPrivateFile, folder_, name) == 0 ? 0 : errno)
                        : RenameNoReplace(private_, kPrivateFile, folder_, name);
      placed = failure == 0;
    } else if (failure == 0) {
      const std::string self = FdPath(file_);
      if (!replace) {
        // Fails with EEXIST when the destination exists, whatever it is.
        failure = ::linkat(AT_FDCWD, self.c_str(), folder_, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
      } else {
        // A link cannot replace, so the file gets a name of its own beside
        // the destination first and is renamed over it.  Until the rename
        // (a moment) it can be seen under that name, and a crash just then
        // leaves it behind for `vypak prune --stale`.
        std::string temp = "." + name_ + std::string(kTempMarker) + "XXXXXX";
        failure = EEXIST;
        for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
          FillRandom(temp);
          failure = ::linkat(AT_FDCWD, self.c_str(), folder_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0
                        ? 0
                        : errno;
        }
        if (failure == 0 && ::renameat(folder_, temp.c_str(), folder_, name) != 0) {
          failure = errno;
          ::unlinkat(folder_, temp.c_str(), 0);
        }
      }
      placed = failure == 0;
    }
    if (placed) {
      if (private_ >= 0) ::unlinkat(folder_, privateName_.c_str(), AT_REMOVEDIR);
      g_haveTemp[slot_] = 0;
      CloseFd(&private_);
      CloseFd(&file_);
      temp_.clear();
    }
  }
  if (placed) {
    // And the name reaches it too.
    failure = FlushFd(folder_, false);
    CloseFd(&folder_);
    if (failure == 0) return Outcome::kDone;
    *error = PathText(destination_) + ": was put in place, but its folder could not be flushed to stable "
             "storage: " + Reason(failure, destination_);
    return Outcome::kFailed;
  }
  Discard();
  if (failure == EEXIST) return Outcome::kExists;
  *error = PathText(destination_) + ": cannot be put in place: " + Reason(failure, destination_);
  return Outcome::kFailed;
}

void TempOutput::RemoveTemp() {
  Blocked blocked;
  if (private_ >= 0) {
    ::unlinkat(private_, kPrivateFile, 0);
    ::unlinkat(folder_, privateName_.c_str(), AT_REMOVEDIR);
  }
  CloseFd(&private_);
  CloseFd(&file_);  // an unnamed file ends here
  CloseFd(&folder_);
  g_haveTemp[slot_] = 0;
  temp_.clear();
}

SessionLock::Outcome SessionLock::Acquire(const std::string& path, double waitSeconds) {
  Release();
  if (!OfdLocks()) {
    // A record lock of the process would be dropped as soon as the reader
    // or the library closes its own descriptor of the package, and flock
    // shares one table with record locks on BSD systems, where it would
    // stop the library's save in this very process.
    return Outcome::kUnlocked;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Outcome::kUnlocked;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Outcome::kUnlocked;
  }
  int failure = 0;
  if (waitSeconds < 0) {
    failure = LockByte(fd, F_WRLCK, kSessionLockOffset, true);
  } else if ((failure = LockWithin(fd, kSessionLockOffset, waitSeconds)) == EAGAIN) {
    ::close(fd);
    return Outcome::kTimedOut;
  }
  if (failure != 0) {
    ::close(fd);
    return Outcome::kUnlocked;  // NoLocks(failure) or an odd answer: go on as without locks
  }
  handle_ = fd;
  return Outcome::kLocked;
}

bool SessionLock::SaveLockHeld(double waitSeconds) {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  const int failure = LockWithin(fd, kSaveLockOffset, waitSeconds);
  if (failure == 0) LockByte(fd, F_UNLCK, kSaveLockOffset, false);
  return failure == EAGAIN;
}

void SessionLock::Release() {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));  // drops the lock
  handle_ = -1;
}

}  // namespace vypak::cli
