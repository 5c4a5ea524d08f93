// Finding the files among the paths given on the command line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vypak::cli {

struct WalkProblem {
  std::string path;
  std::string what;  // a phrase that follows "PATH: "
};

// The regular files among `paths` and, for the folders among them, the
// regular files in them: directly, or with `recursive` in every folder
// below.  Links to folders are not followed; devices, pipes and sockets are
// left out.  Temporary outputs of vypak (IsTempName), files or folders, are
// in the result as they are, and such folders are not entered.  The result is sorted by path (byte order) with no path twice.
// A path that does not exist, or a folder that cannot be read, is passed to
// `problem` and the walk goes on.  The folders are read on every CPU the
// process may use; `problem` is called on the calling thread, in the order
// of the paths and, within a folder, of the names.
std::vector<std::string> FindFiles(const std::vector<std::string>& paths, bool recursive,
                                   const std::function<void(const WalkProblem&)>& problem);

// What a walk found in one folder.
struct WalkedFolder {
  struct Entry {
    enum class Kind {
      kFile,        // a regular file, or a link to one
      kTempOutput,  // a file or folder named as a temporary output (not entered)
      kFolder,      // a folder itself, not a link to one
    };
    Kind kind;
    std::string path;  // the folder's path joined with the entry's name
    // For kFolder in a recursive walk: what that folder holds.
    std::unique_ptr<WalkedFolder> folder;
  };

  std::string path;
  // Named by the caller, not found by the walk: a link to a folder is
  // followed only here.
  bool given = false;
  // The folder could not be listed at all; `entries` is empty.
  std::error_code openError;
  // The listing stopped part way; `entries` holds what came before.
  std::error_code readError;
  // Sorted by name, in the system's order of names (bytes; UTF-16 units on
  // Windows).  Devices, pipes, sockets and links to anything but a regular
  // file are left out.
  std::vector<Entry> entries;
};

// Lists each of `folders` and, with `recursive`, every folder below them,
// on up to `threads` threads (the caller's among them): a folder found is
// handed to whichever thread is free.  The type of an entry comes from the
// listing where it gives one; only links, and entries of a file system
// that gives no type, cost a look of their own.  One tree per folder given,
// in the same order.  An exception on any thread (out of memory) stops the
// walk and is rethrown here.
std::vector<std::unique_ptr<WalkedFolder>> WalkFolders(const std::vector<std::string>& folders,
                                                       bool recursive, unsigned threads);

namespace detail {
// Lists one folder into `folder` (its path and `given` set): the system's
// part of the walk.  A folder found by the walk is opened without following
// a link, so that one put in the folder's place since it was listed is left
// alone (as if it were gone).
void ListFolder(WalkedFolder& folder);
}  // namespace detail

}  // namespace vypak::cli
