// vypak verify: each package checked in full, then its raw file against the
// digest recorded when it was packed.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "reading/package_reader.h"
#include "reading/raw_stream.h"
#include "store/package_json.h"
#include "text/digest.h"
#include "text/progress.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

struct VerifyOptions {
  std::vector<std::string> packages;
  std::string digestField = kDigestField;
  bool json = false;
  bool quiet = false;
};

enum class Verdict : uint8_t { kOk, kDamaged, kMismatch, kError };

struct Verification {
  Verdict verdict = Verdict::kOk;
  std::string problem;  // for every verdict but kOk; for kError a whole sentence
  bool digestChecked = false;
  std::string digest;   // the raw file's, once computed
};

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kOk: return "ok";
    case Verdict::kDamaged: return "damaged";
    case Verdict::kMismatch: return "mismatch";
    case Verdict::kError: return "error";
  }
  return "error";
}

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
    if (!NoInterruptWaiting()) return false;
    hash.Update(data, size);
    done += size;
    bar.Update(done);
    return true;
  });
  bar.Finish();
  switch (o.error) {
    case RawStreamError::kNone: return hash.Finish();
    case RawStreamError::kStopped: TakeInterrupt(); break;
    case RawStreamError::kNoHeader:
    case RawStreamError::kRawFileCut:
      *failed = Found(Verdict::kDamaged, "damaged: the package changed while it was verified");
      return std::nullopt;
    case RawStreamError::kOpen:
    case RawStreamError::kRead: break;
  }
  PackageReading r;
  r.failure = o.error == RawStreamError::kOpen ? ReadFailure::kOpen : ReadFailure::kRead;
  r.reason = o.reason;
  *failed = Found(Verdict::kError, ReadFailurePhrase(path, r));
  return std::nullopt;
}

Verification VerifyOne(const std::string& path, const std::string& digestField, bool quiet) {
  if (IsDirectory(path)) return Found(Verdict::kError, path + ": is a directory, not a package");
  const PackageReading reading = ReadPackage(path.c_str());
  if (reading.failure != ReadFailure::kNone) {
    return Found(Verdict::kError, ReadFailurePhrase(path, reading));
  }
  const PackageContents& c = reading.contents;
  if (!c.Whole()) return Found(Verdict::kDamaged, ProblemPhrase(c));

  const PackageField* recorded = c.Find(digestField);
  if (recorded == nullptr) return {};
  const std::string_view text(reinterpret_cast<const char*>(recorded->value.data()),
                              recorded->value.size());
  const std::optional<Sha256Digest> expected =
      recorded->type == kTextType ? ParseDigestHex(text) : std::nullopt;
  if (!expected) {
    return Found(Verdict::kMismatch, "the " + Escaped(digestField) +
                                         " field holds no SHA-256 digest (a text of 64 hex "
                                         "digits)");
  }
  Verification v;
  const std::optional<Sha256Digest> actual = HashRawFile(path, c.header.rawSize, quiet, &v);
  if (!actual) return v;
  v.digestChecked = true;
  v.digest = DigestHex(*actual);
  if (*actual != *expected) {
    v.verdict = Verdict::kMismatch;
    v.problem = "the raw file does not match its digest: its SHA-256 is " + v.digest + ", the " +
                Escaped(digestField) + " field holds " + DigestHex(*expected);
  }
  return v;
}

int RunVerify(const VerifyOptions& o) {
  const std::string& digestField = o.digestField;
  if (auto problem = NameProblem(digestField, true)) return Fail(*problem);
  int status = kExitOk;
  for (const std::string& path : o.packages) {
    const Verification v = VerifyOne(path, digestField, o.quiet);
    if (v.verdict == Verdict::kError) {
      status = kExitError;
    } else if (v.verdict != Verdict::kOk && status == kExitOk) {
      status = kExitNo;
    }
    if (o.json) {
      nlohmann::ordered_json j;
      j["path"] = path;
      j["result"] = VerdictName(v.verdict);
      if (v.verdict != Verdict::kOk) j["problem"] = v.problem;
      j["digestField"] = digestField;
      j["digestChecked"] = v.digestChecked;
      if (!v.digest.empty()) j["sha256"] = v.digest;
      std::printf("%s\n", JsonText(j).c_str());
    }
    if (v.verdict == Verdict::kError) {
      std::fflush(stdout);
      Fail(v.problem);
    } else if (o.json) {
      continue;
    } else if (v.verdict == Verdict::kOk && v.digestChecked) {
      std::printf("%s: ok\n", path.c_str());
    } else if (v.verdict == Verdict::kOk) {
      std::printf("%s: ok (no %s field to check the raw file against)\n", path.c_str(),
                  Escaped(digestField).c_str());
    } else {
      std::printf("%s: %s\n", path.c_str(), v.problem.c_str());
    }
  }
  return status;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(
      app, status, "verify",
      "Check packages in full, and their raw file against the recorded SHA-256", RunVerify);
  cmd->add_option("PACKAGE", o.packages, "The packages")->required();
  cmd->add_option("--digest-field", o.digestField,
                  "The text field holding the digest (default: sha256)")
      ->type_name("NAME");
  cmd->add_flag("--json", o.json, "JSON Lines: one object a package");
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(
      Footer("  vypak verify report.vypak\n"
             "  vypak verify --json store/*.vypak\n",
             "  0    every package is sound\n"
             "  1    a package is damaged, or its raw file does not match its digest\n"
             "  2    an error (a file that cannot be read, bad arguments)\n"));
}

}  // namespace vypak::cli
