// vypak restore: the packaged file, written under a temporary name and
// renamed to the destination once it is complete.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "reading/raw_stream.h"
#include "reading/salvage.h"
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
  std::string destination;
  bool force = false;  // also: write binary data to a terminal
  bool salvage = false;
  bool quiet = false;
};

std::string Reason(IoResult why) {
  switch (why) {
    case IoResult::kAccessDenied: return "access denied";
    case IoResult::kNoSpace: return "no space left on the device";
    default: return "the system reported an error";
  }
}

std::string CopyFailure(const RestoreOptions& o, const SalvageOutcome& r) {
  switch (r.error) {
    case SalvageError::kOpenPackage:
      return o.package + ": cannot be opened: " +
             (Exists(o.package) ? Reason(r.reason) : std::string("no such file"));
    case SalvageError::kReadPackage: return o.package + ": cannot be read: " + Reason(r.reason);
    case SalvageError::kNoHeader:
      return o.package + ": not a package: it does not start with a package header";
    case SalvageError::kRawFileCut:
      return o.package + ": the raw file area is incomplete: " + std::to_string(r.available) +
             " of " + std::to_string(r.rawSize) + " bytes are present; nothing was restored";
    case SalvageError::kOpenDestination:
      return o.destination + ": cannot be created: " + Reason(r.reason);
    case SalvageError::kSameFile:
      return o.destination + ": is the package itself; a package is never restored over itself";
    case SalvageError::kWriteDestination:
      return o.destination + ": writing failed: " + Reason(r.reason);
    case SalvageError::kStopped:
    case SalvageError::kNone: break;
  }
  return o.package + ": restoring failed";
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
  bool written = true;
  const RawStreamOutcome r = StreamRawFile(o.package.c_str(), [&](const uint8_t* data, size_t n) {
    if (!NoInterruptWaiting()) return false;
    written = std::fwrite(data, 1, n, stdout) == n;
    done += n;
    bar.Update(done);
    return written;
  });
  bar.Finish();
  switch (r.error) {
    case RawStreamError::kNone:
      if (std::fflush(stdout) != 0) return Fail("cannot write to standard output");
      return kExitOk;
    case RawStreamError::kStopped:
      TakeInterrupt();
      return Fail("cannot write to standard output");
    case RawStreamError::kOpen:
    case RawStreamError::kRead: {
      PackageReading failed;
      failed.failure = r.error == RawStreamError::kOpen ? ReadFailure::kOpen : ReadFailure::kRead;
      failed.reason = r.reason;
      return Fail(ReadFailurePhrase(o.package, failed));
    }
    case RawStreamError::kNoHeader:
      return Fail(o.package + ": not a package: it does not start with a package header");
    case RawStreamError::kRawFileCut: break;
  }
  return Fail(o.package + ": the raw file area is incomplete: " + std::to_string(r.available) +
              " of " + std::to_string(r.rawSize) + " bytes are present" +
              (done > 0 ? "; the bytes before were written" : "; nothing was restored"));
}

int RunRestore(const RestoreOptions& o) {
  if (o.destination == "-") return RestoreToStdout(o);
  const bool existed = Exists(o.destination);
  if (existed && SameFile(o.destination, o.package)) {
    return Fail(o.destination + ": is the package itself; a package is never restored over itself");
  }
  if (existed && IsDirectory(o.destination)) return Fail(o.destination + ": is a directory");
  if (existed && !o.force) return Fail(o.destination + ": already exists (--force replaces it)");
  // Unless salvaging, the whole package is checked before anything is
  // written; the salvage reads only the header and the raw file.
  if (!o.salvage && !ReadWholePackage(o.package, ValueReading::kSkip)) return kExitError;

  TempOutput out;
  std::string error;
  const std::optional<std::string> target = OutputTarget(o.destination, &error);
  if (!target) return Fail(error);
  if (!out.Create(*target, 0, &error)) return Fail(error);
  SalvageOutcome r;
  {
    ProgressBar bar(AnnouncedRawSize(o.package, o.quiet), o.quiet);
    FileSizeWatcher watcher(bar, ToPath(out.Path()));
    r = SalvageRawFile(o.package.c_str(), out.Path().c_str(), NoInterruptWaiting);
  }
  if (r.error == SalvageError::kStopped) TakeInterrupt();
  if (r.error != SalvageError::kNone) return Fail(CopyFailure(o, r));
  if (const int status = CommitOutput(out, o.force, o.destination,
                                      "the file was being restored");
      status != kExitOk) {
    return status;
  }
  std::printf("%s the raw file of %s to %s (%s)\n", o.salvage ? "salvaged" : "restored",
              o.package.c_str(), o.destination.c_str(),
              Plural(r.rawSize, "byte", "bytes").c_str());
  return kExitOk;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(app, status, "restore", "Restore the packaged file", RunRestore);
  cmd->add_option("PACKAGE", o.package, "The package")->required();
  cmd->add_option("DESTINATION", o.destination, "The file to write; - writes to standard output")
      ->required();
  cmd->add_flag("--force", o.force,
                "Replace an existing DESTINATION; with -, write to a terminal too");
  cmd->add_flag("--salvage", o.salvage,
                "Read only the header and the raw file, whatever the fields hold");
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(
      Footer("  vypak restore report.vypak report.pdf\n"
             "  vypak restore report.vypak - | sha256sum\n"
             "  vypak restore --salvage cut.vypak salvaged.pdf\n",
             kPlainStatuses));
}

}  // namespace vypak::cli
