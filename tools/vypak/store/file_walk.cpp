#include "store/file_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "output/files.h"

namespace vypak::cli {
namespace fs = std::filesystem;

namespace {

std::string Reason(const std::error_code& ec) {
  if (ec == std::errc::permission_denied) return "access denied";
  if (ec == std::errc::no_such_file_or_directory) return "no such file or folder";
  return ec.message();
}

void Walk(const fs::path& folder, bool recursive, std::vector<std::string>& files,
          const std::function<void(const WalkProblem&)>& problem) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    problem({FromPath(folder), "cannot be read: " + Reason(ec)});
    return;
  }
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // The entry's own type: a link to a folder is not a folder here.
    std::error_code typeError;
    const fs::file_status own = it->symlink_status(typeError);
    if (typeError) continue;
    if (IsTempName(FromPath(it->path().filename()))) {
      // A temporary output, file or private folder, for the caller to judge.
      if (fs::is_regular_file(own) || fs::is_directory(own)) files.push_back(FromPath(it->path()));
    } else if (fs::is_directory(own)) {
      if (recursive) folders.push_back(it->path());
    } else if (fs::is_regular_file(own) ||
               (fs::is_symlink(own) && it->is_regular_file(typeError))) {
      // Only a link needs a look at what it names.
      files.push_back(FromPath(it->path()));
    }
  }
  if (ec) problem({FromPath(folder), "cannot be read in full: " + Reason(ec)});
  for (const fs::path& sub : folders) Walk(sub, recursive, files, problem);
}

}  // namespace

std::vector<std::string> FindFiles(const std::vector<std::string>& paths, bool recursive,
                                   const std::function<void(const WalkProblem&)>& problem) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::file_status st = fs::status(ToPath(path), ec);
    if (fs::is_directory(st)) {
      Walk(ToPath(path), recursive, files, problem);
    } else if (fs::is_regular_file(st)) {
      files.push_back(path);
    } else if (!fs::exists(st)) {
      problem({path, ec && ec != std::errc::no_such_file_or_directory
                         ? "cannot be read: " + Reason(ec)
                         : "no such file or folder"});
    }
    // Devices, pipes and sockets named on the command line are not packages.
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace vypak::cli
