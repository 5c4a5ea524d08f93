// Temporary outputs that runs of vypak left behind when they were killed or
// the system stopped: files and private folders named
// ".NAME.vypak-tmp-XXXXXX" (see TempOutput).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vypak::cli {

struct Leftover {
  std::string path;
  uint64_t size = 0;  // bytes, of the file or of the files in the folder
  bool folder = false;
};

// A temporary output is stale once nothing in it has changed for this long:
// a run still writing it changes it all the time, and one that is about to
// put it in place takes a moment.
inline constexpr int kStaleSeconds = 60;

// The leftover at `path`, whose name is a temporary output's, when it is
// a regular file or a folder and stale; std::nullopt otherwise (a fresh one,
// a link, a device).
std::optional<Leftover> StaleLeftover(const std::string& path);

// Removes a leftover: the file, or the folder with the files in it.  False
// with a phrase that follows "PATH: " in `*why`.
bool RemoveLeftover(const Leftover& leftover, std::string* why);

// What a file was when prune judged it: its identity (POSIX systems), size
// and modification time, as its own entry shows them (links not followed).
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // nanoseconds, as the file system gives them
  bool regular = false;  // a regular file itself, not a link to one
  bool operator==(const FileState&) const = default;
};

// The state of the entry at `path`, or std::nullopt when it has none.
std::optional<FileState> StateOf(const std::string& path);

// Removes the regular file at `path` when its entry is still in the state
// `judged`: a file put in its place after it was read (another package, a
// file that is none) is left as it is.  False with a phrase that follows
// "PATH: " in `*why`.
bool RemoveUnchanged(const std::string& path, const FileState& judged, std::string* why);

// "stale temporary output of vypak (N bytes); 'vypak prune --stale'
// removes it", for the lines of list and check.
std::string LeftoverPhrase(const Leftover& leftover);

}  // namespace vypak::cli
