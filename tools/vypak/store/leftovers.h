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

// "stale temporary output of vypak (N bytes); 'vypak prune --stale'
// removes it", for the lines of list and check.
std::string LeftoverPhrase(const Leftover& leftover);

}  // namespace vypak::cli
