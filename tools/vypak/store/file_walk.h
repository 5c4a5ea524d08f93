// Finding the files among the paths given on the command line.
#pragma once

#include <functional>
#include <string>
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
// `problem` and the walk goes on.
std::vector<std::string> FindFiles(const std::vector<std::string>& paths, bool recursive,
                                   const std::function<void(const WalkProblem&)>& problem);

}  // namespace vypak::cli
