// File handling that every subcommand shares: questions about paths,
// outputs written into a temporary file and put in place when they are
// complete, interrupts, which remove such a temporary file, and the session
// lock the tool takes on a package it changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "text/moment.h"
#include "text/text.h"

namespace vypak::cli {

// Paths as the tool holds them, narrow strings in the process's code page
// (the form the library takes; UTF-8 on Windows through the tool's
// manifest), to and from std::filesystem, whose own narrow conversion on
// Windows ignores that code page.  Every path passes through these.
std::filesystem::path ToPath(const std::string& path);
std::string FromPath(const std::filesystem::path& path);

// True when something is at the path, a link to nothing included.
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// True when both paths name one existing file (by identity, not spelling).
bool SameFile(const std::string& a, const std::string& b);
// True when the folder that would hold `path` does not exist.
bool FolderMissing(const std::string& path);

// The file an output to `path` should replace: the target of a link to an
// existing file, else `path` itself.  A link is followed only as the
// kernel's protected links are: in a folder that the group or others may
// write, only a link of the user's own or of the folder's owner.  Another
// link there gives std::nullopt, with a sentence in `*error` naming `path`.
std::optional<std::string> OutputTarget(const std::string& path, std::string* error);

// True when the link at `link` may be followed by that rule (always on
// Windows, which has no such links' owners).
bool LinkMayBeFollowed(const std::string& link);

// Reads a whole file of less than 4 GiB; on failure says why on stderr.
std::optional<Bytes> ReadWholeFile(const std::string& path);

// A C library failure (errno) in the tool's words: "no such file", "access
// denied", "no space left on the device", "too many levels of symbolic
// links", else the system's own text.
std::string ErrnoText(int error);

// Why nothing can be found at `path`, in those words ("no such file", "too
// many levels of symbolic links" for a loop of links, ...); empty when
// something is there.  Every message about a file that cannot be opened
// takes its reason from here.
std::string MissingReason(const std::string& path);

// Temporary outputs are named ".NAME.vypak-tmp-XXXXXX" beside NAME, where
// XXXXXX are random characters.
inline constexpr std::string_view kTempMarker = ".vypak-tmp-";
// True for a file name (without its folder) of that form.
bool IsTempName(std::string_view fileName);

// True for an existing file that is neither a regular file nor a folder.
bool IsSpecialFile(const std::string& path);

namespace detail {
// The temporary path for `destination`, ending in six X to be replaced;
// empty when no such path fits in `maxPath` bytes (0: any length).
std::string TempTemplate(const std::string& destination, size_t maxPath);
// Whether TempOutput may use an unnamed file (Linux's O_TMPFILE); tests turn
// it off to run the private folder that stands in for one elsewhere.
void AllowUnnamedTemp(bool allowed);
}  // namespace detail

// Installs the handlers that remove the temporary output of an interrupted
// run: SIGINT, SIGTERM and SIGHUP on POSIX systems, where the process then
// ends by the signal itself (a shell reports 130 for Ctrl-C); Ctrl-C,
// Ctrl-Break and closing the console on Windows, where it exits with 130.
void InstallInterruptHandlers();

// On Windows an interrupt is only noted when it arrives, and takes effect
// here: the temporary output is removed and the process exits with 130.
// Long copies call it between pieces.  On POSIX systems interrupts take
// effect at once, and this does nothing.
void TakeInterrupt();

// False once an interrupt waits to be taken (on Windows; on POSIX systems
// always true).  Long copies stop, close their files and call TakeInterrupt.
bool NoInterruptWaiting();

// While one is alive, interrupts wait: they take effect when the last one
// ends.  Used around changes made in place, such as a save.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// How many temporary files may exist at a time: an output, and the empty
// file a package of empty standard input is made from.
inline constexpr int kTempSlots = 2;

// What an output is given besides its bytes before it is put in place (what
// restoring a file to where it was packed from brings back).  Each system
// takes the parts it has and leaves the others.
struct OutputMetadata {
  std::optional<uint32_t> mode;        // POSIX: permission bits (07777)
  std::optional<uint32_t> uid, gid;    // POSIX: owner and group, set together
  std::optional<uint32_t> attributes;  // Windows: the file attribute word
  std::optional<Moment> modified;      // the modification time
};

// A file written as a temporary file on its destination's file system and
// put in place when it is whole.  On Linux it is an unnamed file of the
// destination's folder (O_TMPFILE), held open and written through
// /proc/self/fd/N, then linked into place: nothing can open it by name, and
// a crash leaves nothing behind.  Where that is not possible it is a file in
// a private folder (mode 0700) beside the destination, named
// ".NAME.vypak-tmp-XXXXXX", renamed out of it into place; on Windows a file
// of that name.  Before it is put in place its data is flushed to stable
// storage, and after, the folder's entry.  The temporary file is removed
// when the object goes out of scope without a commit, and by an interrupt.
// At most kTempSlots exist at a time.  An existing destination that is
// neither a regular file nor a folder (a device, a pipe) cannot be
// replaced, and is written directly instead.
class TempOutput {
 public:
  TempOutput() = default;
  ~TempOutput() { Discard(); }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // Creates an empty temporary file beside `destination`, readable and
  // writable as a new file of the user's would be.  A temporary path of more
  // than `maxPath` bytes (0: any length) is avoided by shortening its NAME
  // part.  On failure returns false with a sentence in `*error` that names
  // the destination.
  bool Create(const std::string& destination, size_t maxPath, std::string* error);

#if !defined(_WIN32)
  // The same in the folder open as the descriptor `folder` (the output
  // keeps a copy of its own), to be put in place under `name` there: the
  // folder is the one the caller reached, whatever happens to the names on
  // its path meanwhile.  `shown` names the destination in sentences.
  bool CreateIn(int folder, const std::string& name, const std::string& shown,
                std::string* error);
#endif

  // True when the output is written directly to its destination (a device
  // or a pipe), so that what was written cannot be taken back.
  bool Direct() const { return direct_; }

  // Where to write: the temporary file (or a device given as destination).
  // Opening it without O_CREAT (or after an exclusive create failed with
  // EEXIST, as the library's create does) gives that same file.
  const std::string& Path() const { return temp_; }

  // How Commit ended.
  enum class Outcome { kDone, kExists, kFailed };

  // Flushes the complete file and puts it in place of the destination.
  // Without `replace`, a file that exists there (also one that appeared
  // while the output was written) is never replaced: the result is kExists
  // and the temporary file is removed.  With `replace`, an existing file is
  // replaced in one step and stays whole until then; a regular file
  // replaced passes its permissions on (POSIX systems), a link there is
  // replaced itself, never followed.  kFailed comes with a sentence in
  // `*error`; the temporary file is then removed too.
  Outcome Commit(bool replace, std::string* error);

  // Removes the temporary file, if there is one.
  void Discard();

  // Gives the file `metadata` as it is committed: the mode replaces a new
  // file's (and a replaced file's), the owner and group are set first (which
  // needs the privilege to), and of the attributes those a file may be given
  // (read-only, hidden, system, archive, not indexed, offline, temporary).
  // A failure to set them is a failed commit.  An output written directly to
  // a device gets none of it.
  void SetMetadata(const OutputMetadata& metadata) { metadata_ = metadata; }

 private:
  // The system's part of each, in files_posix.cpp and files_win32.cpp: make
  // and register the file at `path` (a template whose last six characters
  // are to be replaced), rename it into place, remove it.
  bool CreateTemp(std::string path, std::string* error);
#if !defined(_WIN32)
  // Makes the temporary file in the folder open as `folder` (which it takes
  // over), its private folder named after `privateTemplate`.
  bool CreateTempIn(int folder, std::string privateTemplate, std::string* error);
#endif
  Outcome CommitTemp(bool replace, std::string* error);
  void RemoveTemp();

  std::string destination_;
  std::string temp_;
  bool direct_ = false;  // temp_ is the destination itself
  int slot_ = 0;         // where the interrupt handlers find temp_
  OutputMetadata metadata_;
  // POSIX systems: the open temporary file, the destination's folder and
  // the private folder (-1 for an unnamed file), each a descriptor; the
  // destination's and the private folder's names in their folders; the mode
  // the new file is to have.
  int file_ = -1;
  int folder_ = -1;
  int private_ = -1;
  std::string name_;
  std::string privateName_;
  unsigned mode_ = 0;
};

// Takes a pending interrupt, then commits `out` (see TempOutput::Commit).
// Returns the exit status, having said on stderr why the commit failed;
// `shown` is the destination as given, and `work` says what was under way,
// as in "the value was being written".
int CommitOutput(TempOutput& out, bool replace, const std::string& shown, std::string_view work);

// The lock a program holds on a package from reading it to the end of its
// save, so that two programs that change one package never lose each
// other's change: an exclusive lock on the byte kSessionLockOffset, through
// a descriptor of its own (Linux: an open file description lock; Windows:
// LockFileEx).  The library's save lock is another byte, so the holder can
// save.  Released when the object goes.
class SessionLock {
 public:
  SessionLock() = default;
  ~SessionLock() { Release(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  enum class Outcome {
    kLocked,
    // Not locked, and the caller goes on: the file cannot be opened for
    // reading and writing (the caller's own open then says why), or its
    // file system (or system) has no such locks.
    kUnlocked,
    kTimedOut,  // another holder kept it for `waitSeconds`
  };
  // Waits as long as it takes when `waitSeconds` is negative.
  Outcome Acquire(const std::string& path, double waitSeconds);
  void Release();

  // Whether others (readers, or a save of another program) still hold the
  // library's save lock on the package after `waitSeconds` (0: asks once):
  // tries for it through this lock's own handle and lets go of it at once,
  // so that the library's save that follows does not wait for them.  False
  // without a session lock (kUnlocked): there is nothing to ask with.
  bool SaveLockHeld(double waitSeconds);

 private:
  intptr_t handle_ = -1;
};

}  // namespace vypak::cli
