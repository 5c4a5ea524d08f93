// vypak prune --stale: removes the temporary outputs that runs of vypak
// left behind when they were killed or the system stopped.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "output/files.h"
#include "store/file_walk.h"
#include "store/leftovers.h"
#include "text/report.h"

namespace vypak::cli {
namespace {

struct PruneOptions {
  std::vector<std::string> paths;
  bool stale = false;
  bool recursive = false;
  bool dryRun = false;
};

std::string BaseName(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RunPrune(const PruneOptions& o) {
  if (!o.stale) {
    return Fail("prune: give --stale; stale temporary outputs are what prune removes");
  }
  int status = kExitOk;
  // A temporary output named on the command line is one candidate; folders
  // are searched (with -r, every folder below).
  std::vector<std::string> candidates;
  std::vector<std::string> folders;
  for (const std::string& path : o.paths) {
    (IsTempName(BaseName(path)) ? candidates : folders).push_back(path);
  }
  for (const std::string& found : FindFiles(folders, o.recursive, [&](const WalkProblem& p) {
         Fail(p.path + ": " + p.what);
         status = kExitError;
       })) {
    if (IsTempName(BaseName(found))) candidates.push_back(found);
  }
  for (const std::string& path : candidates) {
    const std::optional<Leftover> l = StaleLeftover(path);
    if (!l) continue;  // fresh: a run may still be writing it
    const std::string size = Plural(l->size, "byte", "bytes");
    if (o.dryRun) {
      std::printf("would remove %s (%s)\n", path.c_str(), size.c_str());
      continue;
    }
    std::string why;
    if (!RemoveLeftover(*l, &why)) {
      std::fflush(stdout);
      Fail(path + ": cannot be removed: " + why);
      status = kExitError;
      continue;
    }
    std::printf("removed %s (%s)\n", path.c_str(), size.c_str());
  }
  return status;
}

}  // namespace

void AddPruneCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(
      app, status, "prune",
      "Remove the temporary outputs that killed runs left behind (--stale)",
      RunPrune);
  cmd->add_option("PATH", o.paths, "Folders (or temporary outputs) to clean")->required();
  cmd->add_flag("--stale", o.stale,
                "Remove temporary outputs (.NAME.vypak-tmp-XXXXXX) unchanged for a minute");
  cmd->add_flag("-r,--recursive", o.recursive, "Clean the folders below, too");
  cmd->add_flag("-n,--dry-run", o.dryRun, "Only list what would be removed");
  cmd->footer(Footer("  vypak prune --stale -r store/\n  vypak prune --stale --dry-run .\n",
                     kPlainStatuses));
}

}  // namespace vypak::cli
