// vypak restore: the packaged file, written under a temporary name and
// renamed to the destination once it is complete.
#include <cstdio>
#include <string>

#include "commands.h"
#include "files.h"
#include "package_access.h"
#include "report.h"
#include "salvage.h"

namespace vypak::cli {
namespace {

std::string Reason(IoResult why) {
  switch (why) {
    case IoResult::kAccessDenied: return "access denied";
    case IoResult::kNoSpace: return "no space left on the device";
    default: return "the system reported an error";
  }
}

// Writing goes to a temporary path, but the sentences name the destination the user gave.
std::string CopyFailure(const RestoreOptions& o, const SalvageOutcome& r) {
  switch (r.error) {
    case SalvageError::kOpenPackage:
      // The file layer's reason does not single out a missing package here, so existence is asked
      // again after the failure.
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

}  // namespace

// Refusals that need no reading come first, then the check of the package, then the copy to the
// temporary output, and last the commit under the final name. Until that commit the destination is
// not written, so an earlier return leaves an existing file as it was.
int RunRestore(const RestoreOptions& o) {
  const bool existed = Exists(o.destination);
  // This has to be tested here: SalvageRawFile is given the temporary path, so its own kSameFile
  // test compares the package with that file and not with the destination.
  if (existed && SameFile(o.destination, o.package)) {
    return Fail(o.destination + ": is the package itself; a package is never restored over itself");
  }
  // Tested ahead of the --force condition, so --force does not get past it.
  if (existed && IsDirectory(o.destination)) return Fail(o.destination + ": is a directory");
  if (existed && !o.force) return Fail(o.destination + ": already exists (--force replaces it)");
  // Unless salvaging, the whole package is checked before anything is
  // written; the salvage reads only the header and the raw file.
  if (!o.salvage && !ReadWholePackage(o.package, ValueReading::kSkip)) return kExitError;

  TempOutput out;
  std::string error;
  if (!out.Create(OutputTarget(o.destination), 0, &error)) return Fail(error);
  // Both files are closed when this returns, so the commit below works on a file the copy no
  // longer holds open.
  const SalvageOutcome r = SalvageRawFile(o.package.c_str(), out.Path().c_str(), NoInterruptWaiting);
  if (r.error == SalvageError::kStopped) TakeInterrupt();
  if (r.error != SalvageError::kNone) return Fail(CopyFailure(o, r));
  // The copy asks about interrupts only before each piece, so one that arrives during the last
  // piece, or with an empty raw file, is first noticed here, before the destination is replaced.
  TakeInterrupt();
  // The destination may have been created since the test at the top, hence a separate outcome for
  // it.
  switch (out.Commit(o.force, &error)) {
    case TempOutput::Outcome::kDone: break;
    case TempOutput::Outcome::kExists:
      return Fail(o.destination + ": appeared while the file was being restored, and was left "
                  "as it is (--force replaces it)");
    case TempOutput::Outcome::kFailed: return Fail(error);
  }
  std::printf("%s the raw file of %s to %s (%s)\n", o.salvage ? "salvaged" : "restored",
              o.package.c_str(), o.destination.c_str(),
              Plural(r.rawSize, "byte", "bytes").c_str());
  return kExitOk;
}

}  // namespace vypak::cli
