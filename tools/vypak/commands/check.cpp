// vypak check: tells packages from other files by their header, as the
// library recognises them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "output/files.h"
#include "store/cpu_count.h"
#include "store/file_walk.h"
#include "store/leftovers.h"
#include "store/ordered_parallel.h"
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

// One line of the output, in the order of the paths and, in a folder, of
// the names: a file to check, a temporary output to judge, or a failure.
struct CheckTask {
  enum class Kind { kFile, kTempOutput, kFail };
  Kind kind;
  std::string text;  // the path, or for kFail the message
};

struct CheckResult {
  const CheckTask* task = nullptr;
  VyPakStatus status = VYPAK_OK;     // kFile
  std::optional<Leftover> leftover;  // kTempOutput
};

std::string WhyUnreadable(const std::error_code& ec) {
  return ec == std::errc::permission_denied ? "access denied" : ec.message();
}

// The tasks of a folder's tree, depth first, each folder's names in order.
void AddTree(const WalkedFolder& root, std::vector<CheckTask>& tasks) {
  using Kind = WalkedFolder::Entry::Kind;
  struct Frame {
    const WalkedFolder* folder;
    size_t next;
  };
  std::vector<Frame> stack;
  const auto enter = [&](const WalkedFolder& folder) {
    // A folder that could not be read in full is reported, not checked in
    // part.
    if (const std::error_code& ec = folder.openError ? folder.openError : folder.readError) {
      tasks.push_back({CheckTask::Kind::kFail,
                       PathText(folder.path) + ": cannot be read: " + WhyUnreadable(ec)});
    } else {
      stack.push_back({&folder, 0});
    }
  };
  enter(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.folder->entries.size()) {
      stack.pop_back();
      continue;
    }
    const WalkedFolder::Entry& e = frame.folder->entries[frame.next++];
    switch (e.kind) {
      case Kind::kFile: tasks.push_back({CheckTask::Kind::kFile, e.path}); break;
      // An output of vypak still being written (not shown), or left by a
      // run that was killed.
      case Kind::kTempOutput: tasks.push_back({CheckTask::Kind::kTempOutput, e.path}); break;
      case Kind::kFolder:
        if (e.folder) enter(*e.folder);  // may move `frame`
        break;
    }
    // Links to folders are not followed, and devices, pipes and sockets are
    // never opened: opening some of them would block.
  }
}

int RunCheck(const CheckOptions& o) {
  // The folders are walked first, all at once; then the files are checked
  // on every CPU and the lines printed in the order a serial check gives.
  const std::optional<std::vector<std::string>> given = GatherPaths(o.paths);
  if (!given) return kExitError;
  const std::vector<std::string>& paths = *given;
  std::vector<fs::file_status> status(paths.size());
  std::vector<std::string> folders;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    status[i] = fs::status(ToPath(paths[i]), ec);
    if (o.recursive && fs::is_directory(status[i])) folders.push_back(paths[i]);
  }
  const unsigned cpus = UsableCpus();
  const std::vector<std::unique_ptr<WalkedFolder>> trees = WalkFolders(folders, true, cpus);

  std::vector<CheckTask> tasks;
  size_t tree = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (fs::is_directory(status[i])) {
      if (o.recursive) {
        AddTree(*trees[tree++], tasks);
      } else {
        tasks.push_back({CheckTask::Kind::kFail,
                         PathText(path) + ": is a directory (-r checks the files in it)"});
      }
    } else if (fs::exists(status[i]) && !fs::is_regular_file(status[i])) {
      tasks.push_back({CheckTask::Kind::kFail, PathText(path) + ": is not a regular file"});
    } else {
      tasks.push_back({CheckTask::Kind::kFile, path});
    }
  }

  int worst = kExitOk;
  OrderedParallel<CheckResult>(
      tasks.size(), cpus,
      [&](size_t i) {
        CheckResult r;
        r.task = &tasks[i];
        switch (tasks[i].kind) {
          case CheckTask::Kind::kFile: r.status = VyPakIsVydepotFile(tasks[i].text.c_str()); break;
          case CheckTask::Kind::kTempOutput: r.leftover = StaleLeftover(tasks[i].text); break;
          case CheckTask::Kind::kFail: break;
        }
        return r;
      },
      [&](const CheckResult& r) {
        const std::string& text = r.task->text;
        switch (r.task->kind) {
          case CheckTask::Kind::kFile:
            if (r.status == VYPAK_OK) {
              std::printf("%s: package\n", PathText(text).c_str());
            } else if (r.status == VYPAK_INVALID_PACKAGE) {
              std::printf("%s: not a package\n", PathText(text).c_str());
              worst = std::max(worst, kExitNo);
            } else {
              worst = kExitError;
              FailStatus(text, r.status);
            }
            break;
          case CheckTask::Kind::kTempOutput:
            if (r.leftover) {
              std::printf("%s: %s\n", PathText(r.leftover->path).c_str(),
                          LeftoverPhrase(*r.leftover).c_str());
            }
            break;
          case CheckTask::Kind::kFail:
            worst = kExitError;
            Fail(text);
            break;
        }
      });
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
