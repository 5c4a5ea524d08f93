// vypak verify: each package checked in full, then its raw file against the
// digest recorded when it was packed.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "reading/package_reader.h"
#include "reading/raw_stream.h"
#include "store/choice.h"
#include "store/file_walk.h"
#include "store/package_json.h"
#include "text/digest.h"
#include "text/progress.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

// Filled by the command line parser through AddVerifyCommand and then read by RunVerify. An option
// that is not given keeps the initializer here, so digestField is kDigestField unless
// --digest-field names another field.
struct VerifyOptions {
  PathArguments packages;
  bool recursive = false;
  ChoiceOptions choice;
  std::string digestField = kDigestField;
  bool json = false;
  bool quiet = false;
};

// RunVerify turns these into the exit status: kError gives kExitError, kDamaged and kMismatch give
// kExitNo, and kPassedOver leaves no output and no effect on the status.
enum class Verdict : uint8_t { kOk, kDamaged, kMismatch, kError, kPassedOver };

// The result of one package, handed from VerifyOne to RunVerify. A default one means "ok, digest
// not checked", which is what VerifyContents returns when the digest field is absent.
struct Verification {
  Verdict verdict = Verdict::kOk;
  PackageContents contents;  // the fields, of a whole package
  std::string problem;  // for every verdict but kOk; for kError a whole sentence
  bool digestChecked = false;
  std::string digest;   // the raw file's, once computed
};

// kPassedOver needs a case only to complete the switch: RunVerify drops that verdict before it
// asks for a name.
const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kOk: return "ok";
    case Verdict::kDamaged: return "damaged";
    case Verdict::kMismatch: return "mismatch";
    case Verdict::kError:
    case Verdict::kPassedOver: return "error";
  }
  return "error";
}

// Builds a result that ends the checks early: contents and digest stay empty and digestChecked
// stays false, so JSON output shows no sha256 for it.
Verification Found(Verdict verdict, std::string problem) {
  Verification v;
  v.verdict = verdict;
  v.problem = std::move(problem);
  return v;
}

// The raw file's SHA-256, read from the package piece by piece.
std::optional<Sha256Digest> HashRawFile(const std::string& path, uint32_t rawSize, bool quiet,
                                        Verification* failed) {
  Sha256 hash;
  ProgressBar bar(rawSize, quiet);
  uint64_t done = 0;
  const RawStreamOutcome o = StreamRawFile(path.c_str(), [&](const uint8_t* data, size_t size) {
    // Returning false ends the stream with kStopped, so an interrupt takes effect between two
    // pieces and not only after a large raw file has been read whole.
    if (!NoInterruptWaiting()) return false;
    hash.Update(data, size);
    done += size;
    bar.Update(done);
    return true;
  });
  // The bar is ended before the outcome is looked at, so failures end it as well as success.
  bar.Finish();
  switch (o.error) {
    case RawStreamError::kNone: return hash.Finish();
    // Should TakeInterrupt return, control goes on to the read failure below; a partial hash is
    // never returned as a digest.
    case RawStreamError::kStopped: TakeInterrupt(); break;
    // VerifyOne has already read this package and found it whole, so a missing header or a cut raw
    // file at this second reading means that it changed in between.
    case RawStreamError::kNoHeader:
    case RawStreamError::kRawFileCut:
      *failed = Found(Verdict::kDamaged, "damaged: the package changed while it was verified");
      return std::nullopt;
    case RawStreamError::kOpen:
    case RawStreamError::kRead: break;
  }
  // A PackageReading is filled in by hand only so that ReadFailurePhrase words this failure as it
  // words one from ReadPackage.
  PackageReading r;
  r.failure = o.error == RawStreamError::kOpen ? ReadFailure::kOpen : ReadFailure::kRead;
  r.reason = o.reason;
  *failed = Found(Verdict::kError, ReadFailurePhrase(path, r));
  return std::nullopt;
}

// The raw file of a whole package against its digest.
Verification VerifyContents(const std::string& path, const PackageContents& c,
                            const std::string& digestField, bool quiet) {
  const PackageField* recorded = c.Find(digestField);
  // A package without the field is still ok; digestChecked stays false, and RunVerify says that
  // there was nothing to check against.
  if (recorded == nullptr) return {};
  const std::string_view text(reinterpret_cast<const char*>(recorded->value.data()),
                              recorded->value.size());
  // The type counts as well as the bytes: 64 hex digits in a field that is not of kTextType are
  // not accepted as a digest.
  const std::optional<Sha256Digest> expected =
      recorded->type == kTextType ? ParseDigestHex(text) : std::nullopt;
  if (!expected) {
    return Found(Verdict::kMismatch, "the " + Escaped(digestField) +
                                         " field holds no SHA-256 digest (a text of 64 hex "
                                         "digits)");
  }
  Verification v;
  // On failure HashRawFile has replaced v with the verdict to report, so v is returned as it
  // stands.
  const std::optional<Sha256Digest> actual = HashRawFile(path, c.header.rawSize, quiet, &v);
  if (!actual) return v;
  // Set before the comparison: it tells that the digests were compared, not that they agreed, so a
  // mismatch also reports true along with the computed digest.
  v.digestChecked = true;
  v.digest = DigestHex(*actual);
  if (*actual != *expected) {
    v.verdict = Verdict::kMismatch;
    v.problem = "the raw file does not match its digest: its SHA-256 is " + v.digest + ", the " +
                Escaped(digestField) + " field holds " + DigestHex(*expected);
  }
  return v;
}

// Verifies one package; `walked` when a folder's walk found it, where files
// that are not packages are passed over as `list` passes them over.
Verification VerifyOne(const std::string& path, const std::string& digestField, bool quiet,
                       const PackageChoice& choice, bool walked) {
  // Tested before reading, to give a directory its own message with the hint about -r.
  if (IsDirectory(path)) {
    return Found(Verdict::kError, PathText(path) +
                                      ": is a directory, not a package (-r verifies the packages "
                                      "in it)");
  }
  PackageReading reading = ReadPackage(path.c_str());
  if (reading.failure != ReadFailure::kNone) {
    return Found(Verdict::kError, ReadFailurePhrase(path, reading));
  }
  const PackageContents& c = reading.contents;
  // Only a walk skips such files. One named on the command line goes on to the check below.
  if (walked && c.problem.damage == PackageDamage::kNotPackage) return Found(Verdict::kPassedOver, "");
  // A damaged package is reported whatever the conditions ask: its fields
  // cannot be trusted.
  if (!c.Whole()) return Found(Verdict::kDamaged, ProblemPhrase(c));
  // The conditions apply to named packages too: one that does not meet them is passed over without
  // a line of output.
  switch (choice.Judge(c, path)) {
    case PackageChoice::Verdict::kChosen: break;
    case PackageChoice::Verdict::kPassedOver: return Found(Verdict::kPassedOver, "");
    case PackageChoice::Verdict::kNoTime:
      return Found(Verdict::kError, PathText(path) + ": its modification time cannot be read");
  }
  Verification v = VerifyContents(path, c, digestField, quiet);
  // Moved only now because c refers to reading.contents, which VerifyContents and Judge still
  // needed. A mismatch carries its fields as well.
  v.contents = std::move(reading.contents);
  return v;
}

// Checks the field name, the conditions and the paths before the first package is read, then
// verifies one path after another. A bad package does not stop the run; it only raises the exit
// status.
int RunVerify(const VerifyOptions& o) {
  const std::string& digestField = o.digestField;
  if (auto problem = NameProblem(digestField, true)) return Fail(*problem);
  PackageChoice choice;
  std::string problem;
  if (!choice.Parse(o.choice, &problem)) return Fail(problem);
  const std::optional<std::vector<std::string>> paths = GatherPaths(o.packages);
  if (!paths) return kExitError;
  int status = kExitOk;
  const auto verify = [&](const std::string& path, bool walked) {
    Verification v = VerifyOne(path, digestField, o.quiet, choice, walked);
    if (v.verdict == Verdict::kPassedOver) return;
    // The worst result wins: an error overrides whatever came before, while damage or a mismatch
    // counts only if the status is still kExitOk. Damaged, unreadable, mismatch in that order give
    // 1, 2, 2.
    if (v.verdict == Verdict::kError) {
      status = kExitError;
    } else if (v.verdict != Verdict::kOk && status == kExitOk) {
      status = kExitNo;
    }
    // Errors get an object too, so with --json an unreadable package yields both a JSON line and
    // the message from Fail below.
    if (o.json) {
      JsonWriter w;
      w.BeginObject();
      WritePath(w, path);
      w.Key("result").String(VerdictName(v.verdict));
      if (v.verdict != Verdict::kOk) w.Key("problem").String(v.problem);
      w.Key("digestField").String(digestField);
      w.Key("digestChecked").Bool(v.digestChecked);
      // Present for a mismatch as well as a match; left out when no digest was computed.
      if (!v.digest.empty()) w.Key("sha256").String(v.digest);
      WriteFields(w, v.contents);
      std::string line = w.EndObject().Take();
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    const std::string shown = PathText(path);
    if (v.verdict == Verdict::kError) {
      // Flushed so that results still in the buffer come out ahead of the error message.
      std::fflush(stdout);
      Fail(v.problem);
    } else if (o.json) {
      return;
    } else if (v.verdict == Verdict::kOk && v.digestChecked) {
      std::printf("%s: ok\n", shown.c_str());
    } else if (v.verdict == Verdict::kOk) {
      std::printf("%s: ok (no %s field to check the raw file against)\n", shown.c_str(),
                  Escaped(digestField).c_str());
    } else {
      // Only damage and mismatches get here. Their problem is a phrase without the path, whereas
      // an error's sentence already names it.
      std::printf("%s: %s\n", shown.c_str(), v.problem.c_str());
    }
  };
  for (const std::string& path : *paths) {
    // Without -r a directory also goes to verify, where VerifyOne reports it as an error.
    if (!o.recursive || !IsDirectory(path)) {
      verify(path, false);
      continue;
    }
    // A problem met during the walk is reported and sets the error status, but the files that were
    // found are still verified.
    for (const std::string& found : FindFiles({path}, true, [&](const WalkProblem& p) {
           std::fflush(stdout);
           Fail(PathText(p.path) + ": " + p.what);
           status = kExitError;
         })) {
      // Outputs that another run is writing, or that a killed one left.
      if (!IsTempName(BaseName(found))) verify(found, true);
    }
  }
  return status;
}

}  // namespace

// Binds the options to the fields of VerifyOptions and hands RunVerify to AddCommand as the
// function to run. The default shown for --digest-field is typed out in the help text, so it has
// to be kept in step with kDigestField.
void AddVerifyCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(
      app, status, "verify",
      "Check packages in full, and their raw file against the recorded SHA-256", RunVerify);
  AddPathArguments(cmd, o.packages, "PACKAGE", "The packages, and folders with -r");
  cmd->add_flag("-r,--recursive", o.recursive, "Verify the packages in folders, recursively");
  AddChoiceOptions(cmd, o.choice);
  cmd->add_option("--digest-field", o.digestField,
                  "The text field holding the digest (default: sha256)")
      ->type_name("NAME");
  cmd->add_flag("--json", o.json, "JSON Lines: one object a package");
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(
      Footer("  vypak verify report.vypak\n"
             "  vypak verify --json store/*.vypak\n"
             "  vypak verify -r store/ --where origin=mail-gateway\n",
             "  0    every package is sound\n"
             "  1    a package is damaged, or its raw file does not match its digest\n"
             "  2    an error (a file that cannot be read, bad arguments)\n"));
}

}  // namespace vypak::cli
