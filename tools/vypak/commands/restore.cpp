// vypak restore: the packaged file, written under a temporary name and
// renamed to the destination once it is complete; with --to-origin, to the
// path recorded in its origin fields, with its mode, owner and time.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "reading/raw_stream.h"
#include "reading/salvage.h"
#include "store/choice.h"
#include "store/origin.h"
#include "text/progress.h"
#include "text/report.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace vypak::cli {
namespace {

struct RestoreOptions {
  std::string package;
  std::string destination;         // with --to-origin: another package
  std::vector<std::string> more;   // with --to-origin: further packages
  bool force = false;  // also: write binary data to a terminal
  bool salvage = false;
  bool quiet = false;
  bool toOrigin = false;
  // With --to-origin: more packages from a list, and the conditions that
  // choose among them.
  PathArguments list;  // --from and -0; the packages given stay above
  ChoiceOptions choice;
};

std::string Reason(IoResult why) {
  switch (why) {
    case IoResult::kAccessDenied: return "access denied";
    case IoResult::kNoSpace: return "no space left on the device";
    default: return "the system reported an error";
  }
}

// What a salvage says of a file that is no package by its header.  A file
// of the header alone is none either, as for every reader.
constexpr std::string_view kNoPackageHeader =
    ": not a package: it holds no package header, or nothing after one";

std::string CopyFailure(const std::string& package, const std::string& destination,
                        const SalvageOutcome& r) {
  switch (r.error) {
    case SalvageError::kOpenPackage: {
      const std::string missing =
          r.reason == IoResult::kAccessDenied ? std::string() : MissingReason(package);
      return package + ": cannot be opened: " + (missing.empty() ? Reason(r.reason) : missing);
    }
    case SalvageError::kReadPackage: return package + ": cannot be read: " + Reason(r.reason);
    case SalvageError::kNoHeader: return package + std::string(kNoPackageHeader);
    case SalvageError::kRawFileCut:
      return package + ": the raw file area is incomplete: " + std::to_string(r.available) +
             " of " + std::to_string(r.rawSize) + " bytes are present; nothing was restored";
    case SalvageError::kOpenDestination:
      return destination + ": cannot be created: " + Reason(r.reason);
    case SalvageError::kSameFile:
      return destination + ": is the package itself; a package is never restored over itself";
    case SalvageError::kWriteDestination:
      return destination + ": writing failed: " + Reason(r.reason);
    case SalvageError::kStopped:
    case SalvageError::kNone: break;
  }
  return package + ": restoring failed";
}

// The raw file's size from the header, for the progress bar; 0 when the
// header cannot be read (the copy then says why).
uint32_t AnnouncedRawSize(const std::string& package, bool quiet) {
  if (quiet || !StderrIsTerminal()) return 0;  // no bar is shown anyway
  const PackageReading r = ReadPackage(package.c_str(), ValueReading::kSkip);
  return r.failure == ReadFailure::kNone ? r.contents.header.rawSize : 0;
}

// Streams the raw file to standard output through a fixed buffer.
int RestoreToStdout(const RestoreOptions& o) {
  if (StdoutIsTerminal() && !o.force) {
    return Fail("standard output is a terminal; restore writes the raw file's binary data there "
                "only with --force (or send it to a file or a pipe)");
  }
  if (!o.salvage && !ReadWholePackage(o.package, ValueReading::kSkip)) return kExitError;
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  ProgressBar bar(AnnouncedRawSize(o.package, o.quiet), o.quiet);
  uint64_t done = 0;
  int writeError = 0;  // errno of a failed write
  const RawStreamOutcome r = StreamRawFile(o.package.c_str(), [&](const uint8_t* data, size_t n) {
    if (!NoInterruptWaiting()) return false;
    if (std::fwrite(data, 1, n, stdout) != n) {
      writeError = errno;
      return false;
    }
    done += n;
    bar.Update(done);
    return true;
  });
  bar.Finish();
  switch (r.error) {
    case RawStreamError::kNone:
      if (std::fflush(stdout) != 0) return FailStdout(errno);
      return kExitOk;
    case RawStreamError::kStopped:
      TakeInterrupt();
      return FailStdout(writeError);
    case RawStreamError::kOpen:
    case RawStreamError::kRead: {
      PackageReading failed;
      failed.failure = r.error == RawStreamError::kOpen ? ReadFailure::kOpen : ReadFailure::kRead;
      failed.reason = r.reason;
      return Fail(ReadFailurePhrase(o.package, failed));
    }
    case RawStreamError::kNoHeader: return Fail(o.package + std::string(kNoPackageHeader));
    case RawStreamError::kRawFileCut: break;
  }
  return Fail(o.package + ": the raw file area is incomplete: " + std::to_string(r.available) +
              " of " + std::to_string(r.rawSize) + " bytes are present" +
              (done > 0 ? "; the bytes before were written" : "; nothing was restored"));
}

// Restores the raw file of `package` to `destination` (not standard output)
// through a temporary output, which is given `metadata` when there is one.
// `checked`: the whole package has been read already.
int RestoreToFile(const RestoreOptions& o, const std::string& package,
                  const std::string& destination, const OutputMetadata* metadata, bool checked) {
  const bool existed = Exists(destination);
  if (existed && SameFile(destination, package)) {
    return Fail(destination + ": is the package itself; a package is never restored over itself");
  }
  if (existed && IsDirectory(destination)) return Fail(destination + ": is a directory");
  if (existed && !o.force) return Fail(destination + ": already exists (--force replaces it)");
  // Unless salvaging, the whole package is checked before anything is
  // written; the salvage reads only the header and the raw file.
  if (!o.salvage && !checked && !ReadWholePackage(package, ValueReading::kSkip)) {
    return kExitError;
  }

  TempOutput out;
  std::string error;
  const std::optional<std::string> target = OutputTarget(destination, &error);
  if (!target) return Fail(error);
  if (!out.Create(*target, 0, &error)) return Fail(error);
  if (metadata != nullptr) out.SetMetadata(*metadata);
  SalvageOutcome r;
  {
    ProgressBar bar(AnnouncedRawSize(package, o.quiet), o.quiet);
    FileSizeWatcher watcher(bar, ToPath(out.Path()));
    r = SalvageRawFile(package.c_str(), out.Path().c_str(), NoInterruptWaiting);
  }
  if (r.error == SalvageError::kStopped) TakeInterrupt();
  if (r.error != SalvageError::kNone) return Fail(CopyFailure(package, destination, r));
  if (const int status = CommitOutput(out, o.force, destination, "the file was being restored");
      status != kExitOk) {
    return status;
  }
  std::printf("%s the raw file of %s to %s (%s)\n", o.salvage ? "salvaged" : "restored",
              package.c_str(), destination.c_str(), Plural(r.rawSize, "byte", "bytes").c_str());
  return kExitOk;
}

// One package back to where it was packed from, with its mode, time and
// (for root) owner.
// A package the conditions pass over is left as it is, and said nothing of.
int RestorePackageToOrigin(const RestoreOptions& o, const PackageChoice& choice,
                           const std::string& package) {
  const std::optional<PackageContents> contents = ReadWholePackage(package);
  if (!contents) return kExitError;
  switch (choice.Judge(*contents, package)) {
    case PackageChoice::Verdict::kChosen: break;
    case PackageChoice::Verdict::kPassedOver: return kExitOk;
    case PackageChoice::Verdict::kNoTime:
      return Fail(package + ": its modification time cannot be read");
  }
  std::string error;
  const std::optional<OriginTarget> target =
      ReadOriginTarget(package, *contents, MaySetOwner(), &error);
  if (!target) return Fail(error);
  if (FolderMissing(target->path)) {
    const std::string folder = FromPath(ToPath(target->path).parent_path());
    return Fail(target->path + ": cannot be created: its folder " + folder +
                " does not exist (restoring " + package + ")");
  }
  return RestoreToFile(o, package, target->path, &target->metadata, true);
}

// Each package in turn: one line for each, on stdout when it was restored,
// on stderr when not; the error status when any failed.
int RestoreToOrigin(const RestoreOptions& o, const std::vector<std::string>& packages) {
  PackageChoice choice;
  std::string problem;
  if (!choice.Parse(o.choice, &problem)) return Fail(problem);
  bool failed = false;
  for (const std::string& package : packages) {
    if (RestorePackageToOrigin(o, choice, package) != kExitOk) failed = true;
  }
  return failed ? kExitError : kExitOk;
}

int RunRestore(const RestoreOptions& o) {
  if (o.toOrigin) {
    if (o.salvage) {
      return Fail("--to-origin excludes --salvage: the origin is read from the fields, which "
                  "a salvage passes over; salvage to a DESTINATION instead");
    }
    PathArguments arguments;
    if (!o.package.empty()) arguments.given.push_back(o.package);
    if (!o.destination.empty()) arguments.given.push_back(o.destination);
    arguments.given.insert(arguments.given.end(), o.more.begin(), o.more.end());
    arguments.from = o.list.from;
    arguments.nul = o.list.nul;
    const std::optional<std::vector<std::string>> packages = GatherPaths(arguments);
    if (!packages) return kExitError;
    return RestoreToOrigin(o, *packages);
  }
  if (!o.list.from.empty() || o.list.nul || o.choice.Given()) {
    return Fail("--from, -0, --where, --any, --older-than and --newer-than choose packages for "
                "--to-origin; give --to-origin too");
  }
  if (o.package.empty()) {
    return Fail("PACKAGE is required\nRun 'vypak restore --help' for more information.");
  }
  if (o.destination.empty()) {
    return Fail("DESTINATION is required (or --to-origin, to restore to the recorded origin)\n"
                "Run 'vypak restore --help' for more information.");
  }
  if (!o.more.empty()) {
    return Fail("restore takes one PACKAGE and its DESTINATION, and \"" + Escaped(o.more.front()) +
                "\" is one argument too many; several packages are restored with --to-origin");
  }
  if (o.destination == "-") return RestoreToStdout(o);
  return RestoreToFile(o, o.package, o.destination, nullptr, false);
}

}  // namespace

void AddRestoreCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(app, status, "restore", "Restore the packaged file", RunRestore);
  // Not required: with --to-origin the packages may all come from --from.
  cmd->add_option("PACKAGE", o.package, "The package");
  cmd->add_option("DESTINATION", o.destination,
                  "The file to write; - writes to standard output (with --to-origin: another "
                  "PACKAGE)");
  // Further packages of --to-origin, left out of the help's usage line.
  cmd->add_option("MORE", o.more)->group("");
  cmd->add_flag("--force", o.force,
                "Replace an existing DESTINATION; with -, write to a terminal too");
  cmd->add_flag("--salvage", o.salvage,
                "Read only the header and the raw file, whatever the fields hold");
  cmd->add_flag("--to-origin", o.toOrigin,
                "Restore each PACKAGE to its origin.path, with its mode, time and, as root, owner");
  AddListOptions(cmd, o.list, "packages", "With --to-origin: ");
  AddChoiceOptions(cmd, o.choice);
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(
      Footer("  vypak restore report.vypak report.pdf\n"
             "  vypak restore report.vypak - | sha256sum\n"
             "  vypak restore --salvage cut.vypak salvaged.pdf\n"
             "  vypak restore --to-origin store/2026-12-24/*.vypak\n"
             "  find store -name '*.vypak' -print0 |\n"
             "    vypak restore --to-origin --from - -0 --where detection=Test.File\n",
             kPlainStatuses));
}

}  // namespace vypak::cli
