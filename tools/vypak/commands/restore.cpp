// vypak restore: the packaged file, written under a temporary name and
// renamed to the destination once it is complete and matches the digest the
// package records; with --to-origin, to the path recorded in its origin
// fields, with its mode, owner and time as far as they may be believed of a
// package that others may have written.
#include <cerrno>
#include <cstdio>
#include <functional>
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
#include "text/digest.h"
#include "text/progress.h"
#include "text/report.h"
#include "text/text.h"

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
  bool keepSetId = false;  // with --to-origin
  bool dryRun = false;     // with --to-origin
  bool noVerify = false;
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

// `package` is the path read, `shown` the name sentences give it.
std::string CopyFailure(const std::string& package, const std::string& shown,
                        const std::string& destination, const SalvageOutcome& r) {
  switch (r.error) {
    case SalvageError::kOpenPackage: {
      const std::string missing =
          r.reason == IoResult::kAccessDenied ? std::string() : MissingReason(package);
      return shown + ": cannot be opened: " + (missing.empty() ? Reason(r.reason) : missing);
    }
    case SalvageError::kReadPackage: return shown + ": cannot be read: " + Reason(r.reason);
    case SalvageError::kNoHeader: return shown + std::string(kNoPackageHeader);
    case SalvageError::kRawFileCut:
      return shown + ": the raw file area is incomplete: " + std::to_string(r.available) +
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
  return shown + ": restoring failed";
}

// The raw file's size from the header, for the progress bar; 0 when the
// header cannot be read (the copy then says why).
uint32_t AnnouncedRawSize(const std::string& package, bool quiet) {
  if (quiet || !StderrIsTerminal()) return 0;  // no bar is shown anyway
  const PackageReading r = ReadPackage(package.c_str(), ValueReading::kSkip);
  return r.failure == ReadFailure::kNone ? r.contents.header.rawSize : 0;
}


// The digest what is copied must match: the one the package records in its
// sha256 field, unless --no-verify.  `ok` is false when that field holds
// no digest, which was then said on stderr: damage, as verify finds it.
struct ExpectedDigest {
  bool ok = true;
  std::optional<Sha256Digest> digest;  // nothing to check when empty
};

ExpectedDigest RecordedDigest(const RestoreOptions& o, const PackageContents& c,
                              const std::string& shown) {
  ExpectedDigest expected;
  const PackageField* field = o.noVerify ? nullptr : c.Find(kDigestField);
  if (field == nullptr) return expected;
  const std::string_view text(reinterpret_cast<const char*>(field->value.data()),
                              field->value.size());
  expected.digest = field->type == kTextType && field->value.size() == field->length
                        ? ParseDigestHex(text)
                        : std::nullopt;
  if (!expected.digest) {
    expected.ok = false;
    Fail(shown + ": damaged: its " + std::string(kDigestField) +
         " field holds no SHA-256 digest (a text of 64 hex digits); nothing was restored "
         "(--no-verify restores it unchecked)");
  }
  return expected;
}

// Says that the bytes copied do not match the recorded digest, and gives
// the exit status of a damaged package.
int FailMismatch(const std::string& shown, const Sha256Digest& actual,
                 const Sha256Digest& expected, const std::string& consequence) {
  Fail(shown + ": damaged: the raw file does not match its digest: its SHA-256 is " +
       DigestHex(actual) + ", the " + kDigestField + " field holds " + DigestHex(expected) +
       consequence);
  return kExitNo;
}

// Streams the raw file to standard output through a fixed buffer.  What
// was written cannot be taken back: a mismatch is said after the data.
int RestoreToStdout(const RestoreOptions& o) {
  if (StdoutIsTerminal() && !o.force) {
    return Fail("standard output is a terminal; restore writes the raw file's binary data there "
                "only with --force (or send it to a file or a pipe)");
  }
  const std::string shown = PathText(o.package);
  ExpectedDigest expected;
  if (!o.salvage) {
    const std::optional<PackageContents> contents =
        ReadWholePackage(o.package, ValueReading::kSmall);
    if (!contents) return kExitError;
    expected = RecordedDigest(o, *contents, shown);
    if (!expected.ok) return kExitNo;
  }
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::optional<PieceHasher> hash;
  if (expected.digest) hash.emplace();
  ProgressBar bar(AnnouncedRawSize(o.package, o.quiet), o.quiet);
  uint64_t done = 0;
  int writeError = 0;  // errno of a failed write
  const RawStreamOutcome r = StreamRawFile(o.package.c_str(), [&](const uint8_t* data, size_t n) {
    if (!NoInterruptWaiting()) return false;
    if (std::fwrite(data, 1, n, stdout) != n) {
      writeError = errno;
      return false;
    }
    if (hash) hash->Add(data, n);
    done += n;
    bar.Update(done);
    return true;
  });
  bar.Finish();
  switch (r.error) {
    case RawStreamError::kNone: {
      if (std::fflush(stdout) != 0) return FailStdout(errno);
      if (!hash) return kExitOk;
      const Sha256Digest actual = hash->Finish();
      if (actual == *expected.digest) return kExitOk;
      return FailMismatch(shown, actual, *expected.digest,
                          "; what was written to standard output is not the packaged file");
    }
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

// Copies the raw file of the package at `package` into `out`, hashing the
// bytes as they are written when there is a digest to match, and puts the
// output in place of `destination` only when they match.  `shown` names
// the package in sentences.  Returns the exit status, having said why on
// stderr; `*rawSize` gets the raw file's size.
int CopyAndCommit(const RestoreOptions& o, const std::string& package, const std::string& shown,
                  const std::string& destination, TempOutput& out,
                  const std::optional<Sha256Digest>& expected, uint32_t* rawSize) {
  std::optional<PieceHasher> hash;
  std::function<void(const uint8_t*, size_t)> copied;
  if (expected) {
    hash.emplace();
    copied = [&hash](const uint8_t* data, size_t n) { hash->Add(data, n); };
  }
  SalvageOutcome r;
  {
    ProgressBar bar(AnnouncedRawSize(package, o.quiet), o.quiet);
    FileSizeWatcher watcher(bar, ToPath(out.Path()));
    r = SalvageRawFile(package.c_str(), out.Path().c_str(), NoInterruptWaiting, copied);
  }
  if (r.error == SalvageError::kStopped) TakeInterrupt();
  if (r.error != SalvageError::kNone) return Fail(CopyFailure(package, shown, destination, r));
  *rawSize = r.rawSize;
  if (hash) {
    const Sha256Digest actual = hash->Finish();
    if (actual != *expected) {
      // Never named: the temporary output goes.  A device written directly
      // has the bytes all the same.
      const bool direct = out.Direct();
      out.Discard();
      return FailMismatch(shown, actual, *expected,
                          direct ? "; what was written to " + destination +
                                       " is not the packaged file"
                                 : "; nothing was restored (--no-verify restores it as it is)");
    }
  }
  return CommitOutput(out, o.force, destination, "the file was being restored");
}

// Restores the raw file of the package to the DESTINATION given (not
// standard output) through a temporary output.
int RestoreToFile(const RestoreOptions& o) {
  const std::string& package = o.package;
  const std::string& destination = o.destination;
  const bool existed = Exists(destination);
  if (existed && SameFile(destination, package)) {
    return Fail(destination + ": is the package itself; a package is never restored over itself");
  }
  if (existed && IsDirectory(destination)) return Fail(destination + ": is a directory");
  if (existed && !o.force) return Fail(destination + ": already exists (--force replaces it)");
  // Unless salvaging, the whole package is checked before anything is
  // written; the salvage reads only the header and the raw file.
  const std::string shown = PathText(package);
  ExpectedDigest expected;
  if (!o.salvage) {
    const std::optional<PackageContents> contents =
        ReadWholePackage(package, ValueReading::kSmall);
    if (!contents) return kExitError;
    expected = RecordedDigest(o, *contents, shown);
    if (!expected.ok) return kExitNo;
  }

  TempOutput out;
  std::string error;
  const std::optional<std::string> target = OutputTarget(destination, &error);
  if (!target) return Fail(error);
  if (!out.Create(*target, 0, &error)) return Fail(error);
  uint32_t rawSize = 0;
  if (const int status =
          CopyAndCommit(o, package, shown, destination, out, expected.digest, &rawSize);
      status != kExitOk) {
    return status;
  }
  std::printf("%s the raw file of %s to %s (%s)\n", o.salvage ? "salvaged" : "restored",
              shown.c_str(), PathText(destination).c_str(),
              Plural(rawSize, "byte", "bytes").c_str());
  return kExitOk;
}

std::string ModeText(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void Warn(const std::string& message) {
  std::fprintf(stderr, "vypak: warning: %s\n", message.c_str());
}

// One package back to where it was packed from, with its mode, time and
// (for root, from a package no one else may have written) owner.
// A package the conditions pass over is left as it is, and said nothing of.
int RestorePackageToOrigin(const RestoreOptions& o, const PackageChoice& choice,
                           const std::string& package) {
  const std::string shown = PathText(package);
  // Read from here on by its real path, which is what was judged.
  const std::optional<PackageWriters> writers = ExaminePackageWriters(package);
  if (!writers) {
    if (ReadWholePackage(package, ValueReading::kSkip)) {
      Fail(shown + ": its path cannot be resolved to the file it names");
    }
    return kExitError;
  }
  const std::optional<PackageContents> contents =
      ReadWholePackage(writers->path, ValueReading::kRead, package);
  if (!contents) return kExitError;
  switch (choice.Judge(*contents, writers->path)) {
    case PackageChoice::Verdict::kChosen: break;
    case PackageChoice::Verdict::kPassedOver: return kExitOk;
    case PackageChoice::Verdict::kNoTime:
      return Fail(shown + ": its modification time cannot be read");
  }
  // Set-ID bits and an owner are believed only from a package no one else
  // may have written: anyone who may write it chose its fields.
  const bool believed = writers->others.empty();
  std::string error;
  std::optional<OriginTarget> target =
      ReadOriginTarget(shown, *contents, MaySetOwner() && believed, &error);
  if (!target) return Fail(error);
  const std::string destination = PathText(target->path);
  std::vector<std::string> warnings;
  if (std::optional<uint32_t>& mode = target->metadata.mode; mode && (*mode & 06000) != 0) {
    const uint32_t recorded = *mode;
    if (!o.keepSetId) {
      *mode &= ~uint32_t{06000};
      warnings.push_back(shown + ": " + destination + " gets the mode " + ModeText(*mode) +
                         ", without the set-ID bits of its origin.mode " + ModeText(recorded) +
                         " (--keep-set-id keeps them)");
    } else if (!believed) {
      return Fail(shown + ": its origin.mode " + ModeText(recorded) +
                  " has set-ID bits, which --keep-set-id keeps only from a package no one else "
                  "may have written, and " + writers->others + "; nothing was restored");
    }
  }
  const std::string caller = CallerOwner();
  std::string owner = caller;  // whose the file will be
  if (target->metadata.uid) {
    owner = std::to_string(*target->metadata.uid) + ":" + std::to_string(*target->metadata.gid);
  } else if (target->recordedUid && !caller.empty()) {
    const std::string recorded =
        std::to_string(*target->recordedUid) + ":" + std::to_string(*target->recordedGid);
    if (recorded != caller) {
      warnings.push_back(shown + ": its origin.owner " + recorded + " is not applied, since " +
                         (MaySetOwner() ? writers->others : "only root may give a file away") +
                         "; " + destination + " belongs to " + caller);
    }
  }

  OriginPlace place;
  if (!place.Reach(target->path, shown, &error)) return Fail(error);
  switch (place.Found()) {
    case OriginPlace::Entry::kNone: break;
    case OriginPlace::Entry::kFolder: return Fail(destination + ": is a directory");
    case OriginPlace::Entry::kOther:
      return Fail(destination + ": is not a regular file, and a restore to the origin replaces "
                  "only a regular file (restoring " + shown + ")");
    case OriginPlace::Entry::kFile:
      if (place.Holds(writers->path)) {
        return Fail(destination +
                    ": is the package itself; a package is never restored over itself");
      }
      if (!o.force) return Fail(destination + ": already exists (--force replaces it)");
      break;
  }
  const ExpectedDigest expected = RecordedDigest(o, *contents, shown);
  if (!expected.ok) return kExitNo;

  if (o.dryRun) {
    std::string looks = Plural(contents->header.rawSize, "byte", "bytes");
    // The mode: the recorded one, else a replaced file's, else a new file's.
    std::optional<uint32_t> mode = target->metadata.mode;
    if (!mode && place.FileMode()) mode = *place.FileMode() & 0777;
    if (!mode) mode = NewFileMode();
    if (mode) looks += ", mode " + ModeText(*mode);
    if (!owner.empty()) looks += ", owner " + owner;
    if (target->metadata.attributes) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X",
                    static_cast<unsigned>(*target->metadata.attributes));
      looks += std::string(", attributes ") + text;
    }
    for (const std::string& w : warnings) Warn(w);
    std::printf("would restore the raw file of %s to %s (%s)\n", shown.c_str(),
                destination.c_str(), looks.c_str());
    return kExitOk;
  }

  TempOutput out;
  if (!place.CreateOutput(out, destination, &error)) return Fail(error);
  out.SetMetadata(target->metadata);
  uint32_t rawSize = 0;
  if (const int status =
          CopyAndCommit(o, writers->path, shown, destination, out, expected.digest, &rawSize);
      status != kExitOk) {
    return status;
  }
  for (const std::string& w : warnings) Warn(w);
  std::printf("restored the raw file of %s to %s (%s)\n", shown.c_str(), destination.c_str(),
              Plural(rawSize, "byte", "bytes").c_str());
  return kExitOk;
}

// Each package in turn: one line for each, on stdout when it was restored,
// on stderr when not.  The exit status is the worst of theirs: 2 when any
// failed, else 1 when any was damaged.
int RestoreToOrigin(const RestoreOptions& o, const std::vector<std::string>& packages) {
  PackageChoice choice;
  std::string problem;
  if (!choice.Parse(o.choice, &problem)) return Fail(problem);
  int status = kExitOk;
  for (const std::string& package : packages) {
    const int one = RestorePackageToOrigin(o, choice, package);
    if (one == kExitError || (one == kExitNo && status == kExitOk)) status = one;
  }
  return status;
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
  if (o.keepSetId || o.dryRun) {
    return Fail("--keep-set-id and --dry-run are options of --to-origin; give --to-origin too");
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
  return RestoreToFile(o);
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
  cmd->add_flag("--keep-set-id", o.keepSetId,
                "With --to-origin: keep the set-user-ID and set-group-ID bits of origin.mode, "
                "from packages no one else may have written");
  cmd->add_flag("-n,--dry-run", o.dryRun,
                "With --to-origin: print where each package would go, with its mode and owner, "
                "and write nothing");
  cmd->add_flag("--no-verify", o.noVerify,
                "Do not check the restored bytes against the package's sha256 field");
  AddListOptions(cmd, o.list, "packages", "With --to-origin: ");
  AddChoiceOptions(cmd, o.choice);
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(
      Footer("  vypak restore report.vypak report.pdf\n"
             "  vypak restore report.vypak - | sha256sum\n"
             "  vypak restore --salvage cut.vypak salvaged.pdf\n"
             "  vypak restore --to-origin --dry-run store/2026-12-24/*.vypak\n"
             "  vypak restore --to-origin store/2026-12-24/*.vypak\n"
             "  find store -name '*.vypak' -print0 |\n"
             "    vypak restore --to-origin --from - -0 --where detection=Test.File\n",
             "  0    success\n"
             "  1    a damaged package: the raw file does not match its sha256 field (nothing is\n"
             "       restored, but to standard output, where the sentence follows the bytes)\n"
             "  2    an error (bad arguments, a file that cannot be read or written, a damaged\n"
             "       package, a refusal of --to-origin)\n"));
}

}  // namespace vypak::cli
