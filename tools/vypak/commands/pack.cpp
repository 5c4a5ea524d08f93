// vypak pack: packages a file and saves the given fields, into a temporary
// file that is renamed to the package's name once it is complete.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "output/files.h"
#include "platform/file.h"
#include "reading/package_access.h"
#include "scan/file_helpers.h"
#include "store/origin.h"
#include "text/digest.h"
#include "text/progress.h"
#include "text/report.h"
#include "text/text.h"
#include "vypak.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace vypak::cli {
namespace fs = std::filesystem;

namespace {

struct PackOptions {
  std::string source;
  std::string package;
  std::vector<std::string> texts;       // NAME=VALUE
  std::vector<std::string> fields;      // NAME:TYPE=HEX
  std::vector<std::string> fieldFiles;  // NAME:TYPE=PATH
  bool force = false;
  std::string digestField = kDigestField;
  const CLI::Option* digestFieldOption = nullptr;  // tells whether --digest-field was given
  bool noDigest = false;
  bool noOrigin = false;                // no origin.* fields
  bool allowChange = false;             // pack a source that changed as it was read
  bool quiet = false;                   // no progress bar
};

// The largest file a package can hold.
constexpr uint64_t kMaxStored = 0xFFFFFFFFu;
// Sources are read for their digest, and standard input packaged, in pieces
// of this size.
constexpr size_t kPiece = size_t{1} << 20;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;


// What StreamInput packaged: how many bytes, and their SHA-256 when asked.
struct Streamed {
  uint64_t size = 0;
  std::optional<Sha256Digest> digest;
};

// The file layer's reason for a failure, in the tool's words.
std::string Reason(IoResult why) {
  switch (why) {
    case IoResult::kAccessDenied: return "access denied";
    case IoResult::kNoSpace: return "no space left on the device";
    default: return "the system reported an error";
  }
}

// Streams `in` (standard input, or a file source) into `path` (the
// temporary package) in package form, so that its bytes never lie on disk
// in their own form: the header, then at most `limit` bytes of the input,
// complemented piece by piece and hashed on the way when `hash` is set, and
// at the end the header again with the size.  The digest is thus of exactly
// the bytes packaged, whatever the source does meanwhile.  No export
// packages an input of unknown length, or hands back the bytes it copies,
// hence the format code here; the package is written through the library's
// file layer, as the library writes one.  On failure says why and returns
// false.
bool StreamInput(std::FILE* in, uint64_t limit, const std::string& shownSource,
                 const std::string& path, const std::string& shownPackage, bool hash,
                 ProgressBar& bar, Streamed* result) {
#if defined(_WIN32)
  if (in == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  File out;
  if (const IoResult r = out.Open(path.c_str(), OpenMode::kCreate); r != IoResult::kOk) {
    Fail(shownPackage + ": cannot be written: " + Reason(r));
    return false;
  }
  const auto writeFailed = [&](IoResult r) {
    Fail(shownPackage + ": writing " + shownSource + " into the package failed: " + Reason(r));
    return false;
  };
  PackageHeader header;
  uint8_t stored[kHeaderSize];
  const auto writeHeader = [&] {
    EncodeHeader(header, stored);
    ComplementBytes(stored, sizeof stored);
    return WriteAllAt(out, 0, stored, sizeof stored);
  };
  if (const IoResult r = writeHeader(); r != IoResult::kOk) return writeFailed(r);
  // Two pieces take turns: one is hashed while the other is read; the bytes
  // written are complemented into a buffer of their own.
  std::optional<PieceHasher> hasher;
  if (hash) hasher.emplace();
  std::vector<uint8_t> pieces[2] = {std::vector<uint8_t>(kPiece),
                                    std::vector<uint8_t>(hash ? kPiece : 0)};
  std::vector<uint8_t> complemented(hash ? kPiece : 0);
  int turn = 0;
  result->size = 0;
  while (result->size < limit) {
    uint8_t* piece = pieces[turn].data();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, limit - result->size));
    const size_t n = std::fread(piece, 1, want, in);
    if (n == 0) break;
    if (!NoInterruptWaiting()) {
      hasher.reset();
      out.Close();
      TakeInterrupt();
    }
    const uint64_t at = kHeaderSize + result->size;
    result->size += n;
    if (result->size > kMaxStored) {
      Fail(shownSource + ": too large: packages hold files under 4 GiB (4294967295 bytes at "
                         "most), and more came");
      return false;
    }
    const uint8_t* written = piece;
    if (hasher) {
      hasher->Add(piece, n);
      std::memcpy(complemented.data(), piece, n);
      ComplementBytes(complemented.data(), n);
      written = complemented.data();
      turn ^= 1;
    } else {
      ComplementBytes(piece, n);
    }
    if (const IoResult r = WriteAll(out, written, n); r != IoResult::kOk) return writeFailed(r);
    // The package is flushed once complete; its writing to the device
    // starts now, beside the copy, rather than all at the flush.
    out.StartWriteback(at, n);
    bar.Update(result->size);
  }
  if (std::ferror(in)) {
    Fail(shownSource + ": cannot be read: " + ErrnoText(errno));
    return false;
  }
  header.rawSize = static_cast<uint32_t>(result->size);
  if (const IoResult r = writeHeader(); r != IoResult::kOk) return writeFailed(r);
  if (hasher) result->digest = hasher->Finish();
  return true;
}

// What a file source looks like from outside: its size and modification
// time.  One that looks otherwise once it is read changed meanwhile.
struct SourceLook {
  uint64_t size = 0;
  Moment modified;
  friend bool operator==(const SourceLook&, const SourceLook&) = default;
};

// On failure nullopt, with a sentence naming `path` in `*error`.
std::optional<SourceLook> LookAt(const std::string& path, std::string* error) {
  std::error_code ec;
  const uint64_t size = fs::file_size(ToPath(path), ec);
  if (ec) {
    *error = path + ": its size is unavailable: " + ec.message();
    return std::nullopt;
  }
  const std::optional<SourceFacts> facts = ReadSourceFacts(path, error);
  if (!facts) return std::nullopt;
  return SourceLook{size, facts->modified};
}

// How a source that changed while it was packed looks different at the end
// than at the start, as a phrase.
std::string HowItChanged(const SourceLook& before, const std::optional<SourceLook>& after) {
  if (!after) return "it can no longer be looked at";
  if (after->size != before.size) {
    return "it held " + Plural(before.size, "byte", "bytes") + " at the start and " +
           std::to_string(after->size) + " at the end";
  }
  return "its modification time changed";
}

// Why the file at `path` cannot be opened for reading; empty when it can.
std::string WhyUnreadable(const std::string& path) {
  FileHandle file(std::fopen(path.c_str(), "rb"), &std::fclose);
  return file ? std::string() : ErrnoText(errno);
}

// A field to be written, as given on the command line.
struct NewField {
  std::string name;
  int32_t type = 0;
  Bytes value;
};

// Splits "NAME:TYPE=REST" (the name is everything before the last ':' that
// comes before the first '=').
bool SplitTyped(const std::string& given, std::string* name, std::string* type,
                std::string* rest) {
  const size_t eq = given.find('=');
  if (eq == std::string::npos) return false;
  const size_t colon = given.rfind(':', eq);
  if (colon == std::string::npos) return false;
  *name = given.substr(0, colon);
  *type = given.substr(colon + 1, eq - colon - 1);
  *rest = given.substr(eq + 1);
  return true;
}

// Parses the fields given to `pack`; on failure says why.
std::optional<std::vector<NewField>> ParsePackFields(const PackOptions& o) {
  std::vector<NewField> fields;
  for (const std::string& given : o.texts) {
    const size_t eq = given.find('=');
    if (eq == std::string::npos) {
      Fail("--text \"" + Escaped(given) + "\": expected NAME=VALUE");
      return std::nullopt;
    }
    const std::string value = given.substr(eq + 1);
    fields.push_back({given.substr(0, eq), kTextType, Bytes(value.begin(), value.end())});
  }
  for (const bool fromFile : {false, true}) {
    const char* option = fromFile ? "--field-file" : "--field";
    for (const std::string& given : fromFile ? o.fieldFiles : o.fields) {
      std::string name, type, rest;
      if (!SplitTyped(given, &name, &type, &rest)) {
        Fail(std::string(option) + " \"" + Escaped(given) + "\": expected NAME:TYPE=" +
             (fromFile ? "PATH" : "HEX"));
        return std::nullopt;
      }
      const std::optional<int32_t> t = ParseType(type);
      if (!t) {
        Fail(std::string(option) + " \"" + Escaped(given) + "\": the type \"" + Escaped(type) +
             "\" is not a 32-bit integer");
        return std::nullopt;
      }
      std::optional<Bytes> value = fromFile ? ReadWholeFile(rest) : ParseHex(rest);
      if (!value) {
        if (!fromFile) {
          Fail(std::string(option) + " \"" + Escaped(given) +
               "\": the value is not hex (pairs of digits 0-9, a-f)");
        }
        return std::nullopt;
      }
      fields.push_back({name, *t, std::move(*value)});
    }
  }
  std::set<std::string> seen;
  for (const NewField& f : fields) {
    if (auto problem = NameProblem(f.name, true)) {
      Fail(*problem);
      return std::nullopt;
    }
    if (!seen.insert(f.name).second) {
      Fail("the field \"" + Escaped(f.name) + "\" is given twice");
      return std::nullopt;
    }
    if (f.value.empty()) {
      Fail("the field \"" + Escaped(f.name) + "\" has an empty value; values hold at least one byte");
      return std::nullopt;
    }
  }
  return fields;
}

// The raw file's size, learnt through a call with no room.
uint32_t RawSize(Item* item) {
  uint8_t none = 0;
  uint32_t length = 0;
  return VyPakGetRawFileHere(item, &none, &length) == VYPAK_BUFFER_TOO_SMALL ? length : 0;
}

// Sets the fields, with the digest (known by now) under `digestField` unless
// that is empty, and saves them into the item's package.
int SaveFields(const PackOptions& o, Item* item, std::vector<NewField> fields,
               const std::string& digestField, const std::optional<Sha256Digest>& digest,
               uint32_t* rawSize) {
  if (!digestField.empty()) {
    const std::string hex = DigestHex(*digest);
    fields.push_back({digestField, kTextType, Bytes(hex.begin(), hex.end())});
  }
  *rawSize = RawSize(item);
  for (const NewField& f : fields) {
    const VyPakStatus s = VyPakSetItemValue(item, f.name.c_str(), f.type, f.value.data(),
                                            static_cast<uint32_t>(f.value.size()));
    if (s != VYPAK_OK) return FailStatus(o.package, s);
  }
  if (!fields.empty()) {
    if (const VyPakStatus s = VyPakSaveItem(item); s != VYPAK_OK) {
      return FailStatus(o.package, s, "the fields were not saved; no package was made");
    }
  }
  return kExitOk;
}

// Packages the empty file `empty` into `out` through the library and saves
// the fields there: the header alone, which is what streaming an empty
// source writes, would not open as an item.
int WriteEmptyPackage(const PackOptions& o, const std::string& empty, std::vector<NewField> fields,
                      const std::string& digestField, const std::optional<Sha256Digest>& digest,
                      const std::string& out, uint32_t* rawSize) {
  Item* raw = nullptr;
  if (const VyPakStatus s = VyPakCreateFile(&raw, empty.c_str(), out.c_str()); s != VYPAK_OK) {
    return FailStatus(o.package, s);
  }
  ItemHandle item(raw);
  return SaveFields(o, item.get(), std::move(fields), digestField, digest, rawSize);
}

// Opens `out`, the package the source was streamed into, through the
// library and saves the fields there.
int SaveStreamedFields(const PackOptions& o, std::vector<NewField> fields,
                       const std::string& digestField, const std::optional<Sha256Digest>& digest,
                       const std::string& out, uint32_t* rawSize) {
  Item* raw = nullptr;
  if (const VyPakStatus s = VyPakOpenItem(out.c_str(), &raw); s != VYPAK_OK) {
    return FailStatus(o.package, s);
  }
  ItemHandle item(raw);
  return SaveFields(o, item.get(), std::move(fields), digestField, digest, rawSize);
}

int RunPack(const PackOptions& o) {
  // Checked here rather than with excludes(), which would print its note
  // inside the option column of the help.
  if (o.noDigest && o.digestFieldOption->count() > 0) {
    return Fail("--digest-field excludes --no-digest: give one of them");
  }
  std::optional<std::vector<NewField>> fields = ParsePackFields(o);
  if (!fields) return kExitError;
  const std::string digestField = o.noDigest ? std::string() : o.digestField;
  if (!o.noDigest) {
    if (auto problem = NameProblem(digestField, true)) return Fail(*problem);
    for (const NewField& f : *fields) {
      if (f.name == digestField) {
        return Fail("the field \"" + Escaped(f.name) + "\" is given, but the digest is recorded "
                    "under that name; give --digest-field NAME or --no-digest");
      }
    }
  }
  if (o.package.size() > kMaxPackagePath) return FailTooLong(o.package);
  const bool fromStdin = o.source == "-";
  const std::string shownSource = fromStdin ? "standard input" : o.source;
  const Moment packedAt = Now();
  std::string error;
  // How the source looks before anything of it is read; it must look the
  // same once it has been read.
  std::optional<SourceLook> before;
  if (!fromStdin) {
    std::error_code ec;
    if (!fs::is_regular_file(ToPath(o.source), ec)) {
      const std::string missing = MissingReason(o.source);
      return Fail(o.source + ": " + (missing.empty() ? "is not a regular file" : missing));
    }
    before = LookAt(o.source, &error);
    if (!before) return Fail(error);
    if (before->size > kMaxStored) {
      return Fail(o.source + ": too large: packages hold files under 4 GiB");
    }
  }
  // Read with the first look, so that the recorded origin is what the
  // source looked like then, before it is opened.
  std::optional<TextFields> origin;
  if (!o.noOrigin) {
    origin = OriginFields(fromStdin ? std::string() : o.source, packedAt, &error);
    if (!origin) return Fail(error);
  }
  if (!fromStdin) {
    if (const std::string why = WhyUnreadable(o.source); !why.empty()) {
      return Fail(o.source + ": cannot be read: " + why);
    }
  }
  const bool existed = Exists(o.package);
  if (existed && !fromStdin && SameFile(o.source, o.package)) {
    return Fail(o.package + ": is the source file itself; a file is never packaged over itself");
  }
  // Said before anything about replacing it: --force never replaces a folder.
  if (IsDirectory(o.package)) {
    return Fail(o.package + ": is a folder; a package is written as a file, never in place of "
                "a folder");
  }
  if (existed && !o.force) return Fail(o.package + ": already exists (--force replaces it)");
  // The recorded origin comes first, so that a field of the same name given
  // on the command line, written after it, wins.
  if (origin) {
    std::vector<NewField> recorded;
    for (const auto& [name, value] : *origin) {
      recorded.push_back({name, kTextType, Bytes(value.begin(), value.end())});
    }
    fields->insert(fields->begin(), std::make_move_iterator(recorded.begin()),
                   std::make_move_iterator(recorded.end()));
  }

  const std::optional<std::string> resolved = OutputTarget(o.package, &error);
  if (!resolved) return Fail(error);
  const std::string& target = *resolved;
  TempOutput out;
  if (!out.Create(target, kMaxPackagePath, &error)) return Fail(error);
  std::set<std::string> names;
  for (const NewField& f : *fields) names.insert(f.name);
  if (!digestField.empty()) names.insert(digestField);
  const size_t fieldCount = names.size();

  // Every source is read once and streamed into the package, hashed on the
  // way, so that the digest is of the bytes packaged.  A file is read up to
  // the size it had at the start; a file the system says is empty may hold
  // bytes all the same (those of /proc are made as they are read), so it is
  // read to its end, as standard input is.
  Streamed streamed;
  {
    FileHandle file(nullptr, &std::fclose);
    if (!fromStdin) {
      file.reset(std::fopen(o.source.c_str(), "rb"));
      if (!file) return Fail(o.source + ": cannot be read: " + ErrnoText(errno));
    }
    const uint64_t limit = before && before->size > 0 ? before->size : kMaxStored + 1;
    ProgressBar bar(before ? before->size : 0, o.quiet);
    if (!StreamInput(fromStdin ? stdin : file.get(), limit, shownSource, out.Path(), o.package,
                     !digestField.empty(), bar, &streamed)) {
      return kExitError;
    }
  }
  if (before) {
    std::string ignored;
    const std::optional<SourceLook> after = LookAt(o.source, &ignored);
    const bool changed = !after || !(*after == *before);
    std::string shorter;
    if (streamed.size < before->size) {
      shorter = "reads shorter than its size (" + std::to_string(streamed.size) + " of " +
                Plural(before->size, "byte", "bytes") + ")";
    }
    if (!changed && !shorter.empty()) {
      return Fail(o.source + ": " + shorter + "; no package was made");
    }
    if (changed) {
      const std::string how = (shorter.empty() ? "changed while it was packed (" :
                               shorter + ", as it changed while it was packed (") +
                              HowItChanged(*before, after) + ")";
      if (!o.allowChange) {
        Fail(o.source + ": " + how + "; no package was made (--allow-change packs it as read)");
        return kExitNo;
      }
      // Said all the same, and packed as it was read.
      Fail(o.source + ": " + how + "; the package holds the " +
           Plural(streamed.size, "byte", "bytes") + " read");
    }
  }
  if (streamed.size == 0 && fields->empty() && digestField.empty()) {
    return Fail((fromStdin ? std::string("standard input is empty") : o.source + ": is empty") +
                ", and a package of an empty file without fields would not be recognised as a "
                "package; give at least one field (--text NAME=VALUE)");
  }
  int status = kExitOk;
  uint32_t rawSize = 0;
  if (streamed.size > 0) {
    status = SaveStreamedFields(o, std::move(*fields), digestField, streamed.digest, out.Path(),
                                &rawSize);
  } else {
    // An empty source is packaged from an empty file beside the package
    // (which reveals nothing).
    TempOutput empty;
    if (!empty.Create(target, 0, &error)) return Fail(error);
    status = WriteEmptyPackage(o, empty.Path(), std::move(*fields), digestField, streamed.digest,
                               out.Path(), &rawSize);
  }
  if (status != kExitOk) return status;
  status = CommitOutput(out, o.force, o.package, "the package was being written");
  if (status != kExitOk) return status;
  std::printf("packed %s into %s (%s, %s)\n", shownSource.c_str(), o.package.c_str(),
              Plural(rawSize, "byte", "bytes").c_str(),
              Plural(fieldCount, "field", "fields").c_str());
  return kExitOk;
}

}  // namespace

void AddPackCommand(CLI::App& app, int& status) {
  auto [cmd, o] = AddCommand(app, status, "pack", "Package a file, with the fields given", RunPack);
  cmd->add_option("SOURCE", o.source, "The file to package; - reads standard input")->required();
  cmd->add_option("PACKAGE", o.package, "The package to write")->required();
  Repeated(cmd, "--text", o.texts, "A text field (type 1)", "NAME=VALUE");
  Repeated(cmd, "--field", o.fields, "A field of any type, value in hex", "NAME:TYPE=HEX");
  Repeated(cmd, "--field-file", o.fieldFiles, "A field whose value is a file's bytes",
           "NAME:TYPE=PATH");
  cmd->add_flag("--force", o.force, "Replace an existing PACKAGE");
  o.digestFieldOption =
      cmd->add_option("--digest-field", o.digestField,
                      "Record the source's SHA-256 in this text field (default: sha256)")
          ->type_name("NAME");
  cmd->add_flag("--no-digest", o.noDigest, "Record no digest");
  cmd->add_flag("--no-origin", o.noOrigin,
                "Record no origin.* fields (path, name, mode, owner, times)");
  cmd->add_flag("--allow-change", o.allowChange,
                "Pack a source that changed while it was read, as it was read");
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(Footer(
      "  vypak pack report.pdf report.vypak --text origin=mail-gateway --field detections:2=03000000\n"
      "  gzip -dc sample.gz | vypak pack - sample.vypak --text origin=upload\n"
      "  vypak pack --no-digest notes.txt notes.vypak --text kind=note\n"
      "  vypak pack --allow-change /var/log/app.log app-log.vypak\n",
      "  0    success\n"
      "  1    the source changed while it was packed (its size or modification time), and\n"
      "       no package was made; --allow-change packs it as it was read\n"
      "  2    an error (bad arguments, a file that cannot be read or written, a source that\n"
      "       reads shorter than its size)\n"));
}

}  // namespace vypak::cli
