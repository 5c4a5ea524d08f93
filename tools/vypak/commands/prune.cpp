// vypak prune: removes the packages of a store that meet conditions (age,
// fields), damaged ones when asked, and with --stale the temporary outputs
// that runs of vypak left behind when they were killed or the system
// stopped.  Nothing that is not a package is ever removed.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "reading/package_reader.h"
#include "store/choice.h"
#include "store/file_walk.h"
#include "store/leftovers.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

struct PruneOptions {
  PathArguments paths;
  bool stale = false;
  bool damaged = false;
  bool recursive = false;
  bool dryRun = false;
  ChoiceOptions choice;
};

struct Pruning {
  const PruneOptions& o;
  PackageChoice choice;
  int status = kExitOk;

  void Problem(const std::string& sentence) {
    std::fflush(stdout);
    Fail(sentence);
    status = kExitError;
  }

  void Removed(const std::string& path, uint64_t size) const {
    std::printf("%s %s (%s)\n", o.dryRun ? "would remove" : "removed", PathText(path).c_str(),
                Plural(size, "byte", "bytes").c_str());
  }

  void Leftover(const std::string& path) {
    const std::optional<cli::Leftover> l = StaleLeftover(path);
    if (!l) return;  // fresh: a run may still be writing it
    std::string why;
    if (!o.dryRun && !RemoveLeftover(*l, &why)) {
      Problem(PathText(path) + ": cannot be removed: " + why);
      return;
    }
    Removed(path, l->size);
  }

  // Whether the package read meets the conditions: a whole one when there
  // are any, a damaged one with --damaged when it meets those there are
  // (on the fields read before the damage).
  bool Chosen(const std::string& path, const PackageContents& c) {
    if (c.Whole() ? choice.Empty() : !o.damaged) return false;
    switch (choice.Judge(c, path)) {
      case PackageChoice::Verdict::kChosen: return true;
      case PackageChoice::Verdict::kPassedOver: return false;
      case PackageChoice::Verdict::kNoTime:
        Problem(PathText(path) + ": its modification time cannot be read");
        return false;
    }
    return false;
  }

  void Package(const std::string& path) {
    // Links are passed over: removing one would leave its package.
    const std::optional<FileState> before = StateOf(path);
    if (!before || !before->regular) return;
    const PackageReading r = ReadPackage(path.c_str());
    if (r.failure != ReadFailure::kNone) {
      Problem(ReadFailurePhrase(path, r));
      return;
    }
    if (r.contents.problem.damage == PackageDamage::kNotPackage) return;
    if (!Chosen(path, r.contents)) return;
    std::string why;
    if (!o.dryRun && !RemoveUnchanged(path, *before, &why)) {
      Problem(PathText(path) + ": " +
              (why.rfind("changed", 0) == 0 ? why : "cannot be removed: " + why));
      return;
    }
    Removed(path, before->size);
  }
};

int RunPrune(const PruneOptions& o) {
  Pruning run{o, {}};
  std::string problem;
  if (!run.choice.Parse(o.choice, &problem)) return Fail(problem);
  const bool packages = !run.choice.Empty() || o.damaged;
  if (!packages && !o.stale) {
    return Fail(
        "prune: give what to remove: packages by --older-than, --newer-than or --where, "
        "damaged ones with --damaged, temporary outputs with --stale; without a condition "
        "every package would go");
  }
  const std::optional<std::vector<std::string>> paths = GatherPaths(o.paths);
  if (!paths) return kExitError;
  if (!o.recursive) HintFoldersOnly(*paths);
  // A temporary output named on the command line is one candidate; the
  // other paths are files, or folders that are searched (with -r, every
  // folder below).
  std::vector<std::string> named;
  std::vector<std::string> others;
  for (const std::string& path : *paths) {
    (IsTempName(BaseName(path)) ? named : others).push_back(path);
  }
  if (o.stale) {
    for (const std::string& path : named) run.Leftover(path);
  }
  for (const std::string& found : FindFiles(others, o.recursive, [&](const WalkProblem& p) {
         run.Problem(PathText(p.path) + ": " + p.what);
       })) {
    if (IsTempName(BaseName(found))) {
      if (o.stale) run.Leftover(found);
    } else if (packages) {
      run.Package(found);
    }
  }
  return run.status;
}

}  // namespace

void AddPruneCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(
      app, status, "prune",
      "Remove the packages that meet conditions, and with --stale the temporary outputs that "
      "killed runs left behind",
      RunPrune);
  AddPathArguments(cmd, o.paths, "PATH", "Folders and packages (or temporary outputs) to clean");
  AddChoiceOptions(cmd, o.choice);
  cmd->add_flag("--damaged", o.damaged,
                "Remove damaged packages too, when they meet the conditions (alone: every one)");
  cmd->add_flag("--stale", o.stale,
                "Remove temporary outputs (.NAME.vypak-tmp-XXXXXX) unchanged for a minute");
  cmd->add_flag("-r,--recursive", o.recursive, "Clean the folders below, too");
  cmd->add_flag("-n,--dry-run", o.dryRun, "Only list what would be removed");
  cmd->footer(Footer("  vypak prune -r store/ --older-than 90d\n"
                     "  vypak prune -r store/ --where origin=web-proxy --older-than 2026-12-01 "
                     "--dry-run\n"
                     "  vypak prune -r store/ --damaged\n"
                     "  vypak prune --stale -r store/\n",
                     kPlainStatuses));
}

}  // namespace vypak::cli
