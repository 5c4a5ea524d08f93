// vypak check: tells packages from other files by their header, as the
// library recognises them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "output/files.h"
#include "store/leftovers.h"
#include "text/report.h"
#include "text/text.h"
#include "vypak.h"

namespace vypak::cli {
namespace fs = std::filesystem;

namespace {

struct CheckOptions {
  PathArguments paths;
  bool recursive = false;
};

// Checks one file and raises `*worst` to the exit status it calls for.
int CheckOne(const std::string& path, int* worst) {
  const VyPakStatus s = VyPakIsVydepotFile(path.c_str());
  if (s == VYPAK_OK) {
    std::printf("%s: package\n", PathText(path).c_str());
    return kExitOk;
  }
  if (s == VYPAK_INVALID_PACKAGE) {
    std::printf("%s: not a package\n", PathText(path).c_str());
    *worst = std::max(*worst, kExitNo);
    return kExitNo;
  }
  *worst = kExitError;
  return FailStatus(path, s);
}

int CheckDirectory(const fs::path& dir, int* worst) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    *worst = kExitError;
    const std::string why = ec == std::errc::permission_denied ? "access denied" : ec.message();
    return Fail(FromPath(dir) + ": cannot be read: " + why);
  }
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (IsTempName(FromPath(entry.filename()))) {
      // An output of vypak still being written (not shown), or left by a
      // run that was killed.
      if (const std::optional<Leftover> l = StaleLeftover(FromPath(entry))) {
        std::printf("%s: %s\n", PathText(l->path).c_str(), LeftoverPhrase(*l).c_str());
      }
    } else if (fs::is_directory(st)) {
      CheckDirectory(entry, worst);
    } else if (fs::is_regular_file(st) || fs::is_regular_file(fs::status(entry, ec))) {
      CheckOne(FromPath(entry), worst);
    }
    // Links to folders are not followed, and devices, pipes and sockets are
    // never opened: opening some of them would block.
  }
  return *worst;
}

int RunCheck(const CheckOptions& o) {
  const std::optional<std::vector<std::string>> paths = GatherPaths(o.paths);
  if (!paths) return kExitError;
  int worst = kExitOk;
  for (const std::string& path : *paths) {
    std::error_code ec;
    const fs::file_status st = fs::status(ToPath(path), ec);
    if (fs::is_directory(st)) {
      if (o.recursive) {
        CheckDirectory(ToPath(path), &worst);
      } else {
        worst = kExitError;
        Fail(path + ": is a directory (-r checks the files in it)");
      }
    } else if (fs::exists(st) && !fs::is_regular_file(st)) {
      worst = kExitError;
      Fail(path + ": is not a regular file");
    } else {
      CheckOne(path, &worst);
    }
  }
  return worst;
}

}  // namespace

void AddCheckCommand(CLI::App& app, int& status) {
  auto [cmd, o] =
      AddCommand(app, status, "check",
                 "Tell for each file whether it is a package, by its header alone, as the library "
                 "recognises packages ('vypak info' reads a package whole)",
                 RunCheck);
  AddPathArguments(cmd, o.paths, "PATH", "Files, or folders with -r");
  cmd->add_flag("-r,--recursive", o.recursive, "Check the files in folders, recursively");
  cmd->footer(Footer("  vypak check report.vypak report.pdf\n  vypak check -r store/\n",
                     "  0    every file is a package\n"
                     "  1    a file is not a package\n"
                     "  2    an error (a file that cannot be read, bad arguments)\n"));
}

}  // namespace vypak::cli
