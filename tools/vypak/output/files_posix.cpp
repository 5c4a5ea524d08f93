// Temporary outputs and interrupts on POSIX systems.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/files.h"

namespace vypak::cli {

std::filesystem::path ToPath(const std::string& path) { return std::filesystem::path(path); }
std::string FromPath(const std::filesystem::path& path) { return path.string(); }

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The registered temporary files, for the signal handler.  Written only
// while the signals are blocked, so the handler never sees one half-written.
char g_temp[kTempSlots][4096];
volatile sig_atomic_t g_haveTemp[kTempSlots] = {};
int g_holds = 0;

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
    if (g_haveTemp[i]) ::unlink(g_temp[i]);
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

// Renames `from` to `to` unless `to` exists.  Falls back to a link and an
// unlink on file systems that do not offer the no-replace rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

bool ReadSmallFile(const std::string& path, uint8_t* buffer, size_t capacity, size_t* size) {
  *size = 0;
  // Non-blocking, in case the name meanwhile stands for a pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = true;
  while (*size < capacity) {
    const ssize_t n = ::read(fd, buffer + *size, capacity - *size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    *size += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok && *size < capacity;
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

bool TempOutput::CreateTemp(std::string path, std::string* error) {
  if (path.size() >= sizeof g_temp[0]) {
    *error = destination_ + ": the path is too long for a temporary file beside it";
    return false;
  }
  // Creation and registration happen together, so that an interrupt either
  // finds the file registered or finds no file.
  Blocked blocked;
  const int slot = FreeSlot();
  if (slot < 0) {
    *error = destination_ + ": cannot be created: too many temporary files at once";
    return false;
  }
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    // The output is made as a new file in the destination's folder, so a
    // denial is the folder's, even when the destination itself may be written.
    const int failure = errno;
    const bool denied = failure == EACCES || failure == EPERM || failure == EROFS;
    *error = destination_ + ": cannot be created: " +
             (denied ? std::string("access denied to its folder") : Reason(failure, destination_));
    return false;
  }
  // mkostemp makes the file private; give it the mode of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  std::memcpy(g_temp[slot], path.c_str(), path.size() + 1);
  g_haveTemp[slot] = 1;
  slot_ = slot;
  temp_ = std::move(path);
  return true;
}

TempOutput::Outcome TempOutput::CommitTemp(bool replace, std::string* error) {
  int failure = 0;
  {
    Blocked blocked;
    if (replace) {
      // The replaced file keeps its permissions.
      struct stat st;
      if (::stat(destination_.c_str(), &st) == 0) ::chmod(temp_.c_str(), st.st_mode & 0777);
      failure = ::rename(temp_.c_str(), destination_.c_str()) == 0 ? 0 : errno;
    } else {
      failure = RenameNoReplace(temp_, destination_);
    }
    if (failure == 0) {
      g_haveTemp[slot_] = 0;
      temp_.clear();
    }
  }
  if (failure == 0) return Outcome::kDone;
  Discard();
  if (failure == EEXIST) return Outcome::kExists;
  *error = destination_ + ": cannot be put in place: " + Reason(failure, destination_);
  return Outcome::kFailed;
}

void TempOutput::RemoveTemp() {
  Blocked blocked;
  ::unlink(temp_.c_str());
  g_haveTemp[slot_] = 0;
  temp_.clear();
}

}  // namespace vypak::cli
