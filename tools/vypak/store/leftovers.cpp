/*
 * Tells abandoned temporary outputs from ones still being written, and deletes files and folders
 * by path. StaleLeftover returns a record with path, size and kind, which RemoveLeftover uses to
 * delete and LeftoverPhrase to report. Apart from that, StateOf takes a snapshot of an entry, and
 * RemoveUnchanged takes a second one to compare before it deletes. Failures come back as an empty
 * result or as false with a phrase, and nothing is kept between calls.
 */
#include "store/leftovers.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

#include "output/files.h"
#include "text/text.h"

namespace vypak::cli {
namespace fs = std::filesystem;

std::optional<Leftover> StaleLeftover(const std::string& path) {
  std::error_code ec;
  const fs::path p = ToPath(path);
  const fs::file_status own = fs::symlink_status(p, ec);
  if (ec || !(fs::is_regular_file(own) || fs::is_directory(own))) return std::nullopt;
  Leftover l;
  l.path = path;
  l.folder = fs::is_directory(own);
  // For a folder this is only the starting point: writing to a file already in it leaves the
  // folder's own time alone, so the loop below raises `newest` to the latest file time. A folder
  // changed 90 seconds ago with a file written 5 seconds ago counts as 5 seconds old.
  fs::file_time_type newest = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  if (l.folder) {
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entryError;
      if (!fs::is_regular_file(it->symlink_status(entryError))) continue;
      const fs::file_time_type t = fs::last_write_time(it->path(), entryError);
      if (!entryError && t > newest) newest = t;
      const uintmax_t size = fs::file_size(it->path(), entryError);
      if (!entryError) l.size += size;
    }
  } else {
    const uintmax_t size = fs::file_size(p, ec);
    if (!ec) l.size = size;
  }
  // Exactly 60 seconds is already stale. A time in the future gives a negative age, so it counts
  // as fresh.
  if (fs::file_time_type::clock::now() - newest < std::chrono::seconds(kStaleSeconds)) {
    return std::nullopt;
  }
  return l;
}

bool RemoveLeftover(const Leftover& leftover, std::string* why) {
  std::error_code ec;
  const fs::path p = ToPath(leftover.path);
  if (leftover.folder) {
    // The files in it (a link is removed itself), then the folder; a
    // folder inside is no temporary output's and stops the removal.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entryError;
      // The error is dropped here because an entry that stays makes the removal of the folder
      // below fail, and that is reported.
      fs::remove(it->path(), entryError);
    }
  }
  fs::remove(p, ec);
  // fs::remove sets no error for a path that does not exist, so a leftover already gone counts as
  // removed.
  if (!ec) return true;
  *why = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted
             ? "access denied"
             : ec == std::errc::directory_not_empty ? "the folder holds more than an output"
                                                    : ec.message();
  return false;
}

std::optional<FileState> StateOf(const std::string& path) {
  FileState state;
#if defined(_WIN32)
  std::error_code ec;
  const fs::path p = ToPath(path);
  const fs::file_status own = fs::symlink_status(p, ec);
  if (ec || !fs::exists(own)) return std::nullopt;
  state.regular = fs::is_regular_file(own);
  if (state.regular) {
    state.size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    state.modified = fs::last_write_time(p, ec).time_since_epoch().count();
    if (ec) return std::nullopt;
  }
#else
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  state.device = static_cast<uint64_t>(st.st_dev);
  state.inode = static_cast<uint64_t>(st.st_ino);
  state.size = static_cast<uint64_t>(st.st_size);
  // Widened before multiplying, so a 32-bit time_t cannot overflow: 5 s and 7 ns give 5000000007.
  state.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  state.regular = S_ISREG(st.st_mode);
#endif
  return state;
}

bool RemoveUnchanged(const std::string& path, const FileState& judged, std::string* why) {
  const std::optional<FileState> now = StateOf(path);
  // Equal states are not enough, since `judged` may itself describe a link or a folder.
  if (!now || !(*now == judged) || !now->regular) {
    *why = "changed while it was read, and was left as it is";
    return false;
  }
  std::error_code ec;
  if (fs::remove(ToPath(path), ec)) return true;
  *why = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted
             ? "access denied"
             : ec ? ec.message() : "was gone already";
  return false;
}

std::string LeftoverPhrase(const Leftover& leftover) {
  return "stale temporary output of vypak (" + Plural(leftover.size, "byte", "bytes") +
         "); 'vypak prune --stale' removes it";
}

}  // namespace vypak::cli
