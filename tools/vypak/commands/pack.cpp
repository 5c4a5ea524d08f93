// vypak pack: packages a file and saves the given fields, into a temporary
// file that is renamed to the package's name once it is complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "output/files.h"
#include "reading/package_access.h"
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
  bool quiet = false;                   // no progress bar
};

// The largest file a package can hold.
constexpr uint64_t kMaxStored = 0xFFFFFFFFu;
// Sources are read for their digest, and standard input packaged, in pieces
// of this size.
constexpr size_t kPiece = size_t{1} << 20;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

// The SHA-256 of a file read from start to end, or a sentence saying why it
// could not be read.
struct FileDigest {
  std::optional<Sha256Digest> digest;
  std::string error;
};

FileDigest HashFile(const std::string& path) {
  FileDigest result;
  FileHandle file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    result.error = path + ": cannot be read: " + ErrnoText(errno);
    return result;
  }
  Sha256 hash;
  std::vector<uint8_t> buffer(kPiece);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) hash.Update(buffer.data(), n);
  if (std::ferror(file.get())) {
    result.error = path + ": cannot be read: " + ErrnoText(errno);
    return result;
  }
  result.digest = hash.Finish();
  return result;
}

// Streams `in` (standard input, or a file whose size is not known before it
// is read) into `path` (the temporary package) in package form, so that its
// bytes never lie on disk in their own form: the header, then the input
// complemented piece by piece and hashed on the way when `digest` is given;
// at the end the header is rewritten with the size.  No export packages an
// input of unknown length, hence the format code here.  On failure says why
// and returns false.
bool StreamInput(std::FILE* in, const std::string& shownSource, const std::string& path,
                 const std::string& shownPackage, uint64_t* size,
                 std::optional<Sha256Digest>* digest) {
#if defined(_WIN32)
  if (in == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  FileHandle out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) {
    Fail(shownPackage + ": cannot be written: " + std::strerror(errno));
    return false;
  }
  const auto writeFailed = [&] {
    Fail(shownPackage + ": writing " + shownSource + " into the package failed: " +
         std::strerror(errno));
    return false;
  };
  PackageHeader header;
  uint8_t stored[kHeaderSize];
  const auto writeHeader = [&] {
    EncodeHeader(header, stored);
    ComplementBytes(stored, sizeof stored);
    return std::fwrite(stored, 1, sizeof stored, out.get()) == sizeof stored;
  };
  if (!writeHeader()) return writeFailed();
  std::optional<Sha256> hash;
  if (digest != nullptr) hash.emplace();
  std::vector<uint8_t> buffer(kPiece);
  *size = 0;
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    if (!NoInterruptWaiting()) {
      out.reset();
      TakeInterrupt();
    }
    *size += n;
    if (*size > kMaxStored) {
      Fail(shownSource + ": too large: packages hold files under 4 GiB (4294967295 bytes at "
                         "most), and more came");
      return false;
    }
    if (hash) hash->Update(buffer.data(), n);
    ComplementBytes(buffer.data(), n);
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) return writeFailed();
  }
  if (std::ferror(in)) {
    Fail(shownSource + ": cannot be read: " + std::strerror(errno));
    return false;
  }
  header.rawSize = static_cast<uint32_t>(*size);
  if (std::fseek(out.get(), 0, SEEK_SET) != 0 || !writeHeader()) return writeFailed();
  if (std::fclose(out.release()) != 0) return writeFailed();
  if (hash) *digest = hash->Finish();
  return true;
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

// Packages `source` (the given file, or an empty one for empty standard
// input) into `out` and saves the fields there, with the source's digest
// unless it is known already (`*digest`) or not wanted (`digestField`
// empty).  The digest is computed on a thread of its own while the library
// copies the file.
int WritePackage(const PackOptions& o, const std::string& source, const std::string& shownSource,
                 std::vector<NewField> fields, const std::string& digestField,
                 std::optional<Sha256Digest> digest, uint64_t sourceSize, const std::string& out,
                 uint32_t* rawSize) {
  FileDigest hashed;
  std::thread hasher;
  if (!digestField.empty() && !digest) {
    hasher = std::thread([&] {
      try {
        hashed = HashFile(source);
      } catch (const std::exception& e) {
        hashed.error = e.what();
      }
    });
  }
  VyPakStatus created = VYPAK_OK;
  Item* raw = nullptr;
  {
    ProgressBar bar(sourceSize, o.quiet);
    FileSizeWatcher watcher(bar, ToPath(out), 16);
    created = VyPakCreateFile(&raw, source.c_str(), out.c_str());
  }
  if (hasher.joinable()) hasher.join();
  if (created != VYPAK_OK) {
    if (created == VYPAK_FILE_ERROR) {
      // The library's status does not tell its two files apart: the source
      // is tried again on its own.
      if (const std::string why = WhyUnreadable(source); !why.empty()) {
        return Fail(shownSource + ": cannot be read: " + why);
      }
      return Fail(o.package + ": writing the package failed: the system reported an error "
                  "(status 1)");
    }
    return FailStatus(o.package, created);
  }
  ItemHandle item(raw);
  if (!digestField.empty() && !digest) {
    if (!hashed.digest) return Fail(hashed.error);
    digest = hashed.digest;
  }
  return SaveFields(o, item.get(), std::move(fields), digestField, digest, rawSize);
}

// Opens `out`, the package standard input was streamed into, through the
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
  uint64_t sourceSize = 0;
  if (!fromStdin) {
    std::error_code ec;
    if (!fs::is_regular_file(ToPath(o.source), ec)) {
      const std::string missing = MissingReason(o.source);
      return Fail(o.source + ": " + (missing.empty() ? "is not a regular file" : missing));
    }
    sourceSize = fs::file_size(ToPath(o.source), ec);
    if (ec) return Fail(o.source + ": its size is unavailable: " + ec.message());
    if (sourceSize > kMaxStored) {
      return Fail(o.source + ": too large: packages hold files under 4 GiB");
    }
    if (const std::string why = WhyUnreadable(o.source); !why.empty()) {
      return Fail(o.source + ": cannot be read: " + why);
    }
    // A 16-byte package (no raw file, no fields) is not recognised as one.
    if (sourceSize == 0 && fields->empty() && digestField.empty() && o.noOrigin) {
      return Fail(o.source + ": is empty, and a package of an empty file without fields would "
                  "not be recognised as a package; give at least one field (--text NAME=VALUE)");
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
  if (!o.noOrigin) {
    std::string problem;
    const std::optional<TextFields> origin =
        OriginFields(fromStdin ? std::string() : o.source, packedAt, &problem);
    if (!origin) return Fail(problem);
    std::vector<NewField> recorded;
    for (const auto& [name, value] : *origin) {
      recorded.push_back({name, kTextType, Bytes(value.begin(), value.end())});
    }
    fields->insert(fields->begin(), std::make_move_iterator(recorded.begin()),
                   std::make_move_iterator(recorded.end()));
  }

  std::string error;
  const std::optional<std::string> resolved = OutputTarget(o.package, &error);
  if (!resolved) return Fail(error);
  const std::string& target = *resolved;
  TempOutput out;
  if (!out.Create(target, kMaxPackagePath, &error)) return Fail(error);
  std::set<std::string> names;
  for (const NewField& f : *fields) names.insert(f.name);
  if (!digestField.empty()) names.insert(digestField);
  const size_t fieldCount = names.size();
  uint32_t rawSize = 0;
  std::optional<Sha256Digest> digest;
  int status = kExitOk;
  // A file the system says is empty may hold bytes all the same (those of
  // /proc and /sys are made as they are read): it is read to its end as
  // standard input is, or its bytes would be lost and its digest would not
  // match the package.
  const bool streamed = fromStdin || sourceSize == 0;
  if (streamed) {
    FileHandle file(nullptr, &std::fclose);
    if (!fromStdin) {
      file.reset(std::fopen(o.source.c_str(), "rb"));
      if (!file) return Fail(o.source + ": cannot be read: " + ErrnoText(errno));
    }
    if (!StreamInput(fromStdin ? stdin : file.get(), shownSource, out.Path(), o.package,
                     &sourceSize, digestField.empty() ? nullptr : &digest)) {
      return kExitError;
    }
  }
  if (fromStdin) {
    if (sourceSize == 0 && fields->empty() && digestField.empty()) {
      return Fail("standard input is empty, and a package of an empty file without fields would "
                  "not be recognised as a package; give at least one field (--text NAME=VALUE)");
    }
  }
  if (streamed && sourceSize > 0) {
    status = SaveStreamedFields(o, std::move(*fields), digestField, digest, out.Path(), &rawSize);
  } else {
    // An empty standard input is packaged from an empty file beside the
    // package (which reveals nothing), as an empty file is: a package of the
    // header alone would not open as an item.
    TempOutput empty;
    std::string source = o.source;
    if (fromStdin) {
      if (!empty.Create(target, 0, &error)) return Fail(error);
      source = empty.Path();
    }
    status = WritePackage(o, source, shownSource, std::move(*fields), digestField, digest,
                          sourceSize, out.Path(), &rawSize);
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
  cmd->add_flag("-q,--quiet", o.quiet, "Show no progress bar");
  cmd->footer(Footer(
      "  vypak pack report.pdf report.vypak --text origin=mail-gateway --field detections:2=03000000\n"
      "  gzip -dc sample.gz | vypak pack - sample.vypak --text origin=upload\n"
      "  vypak pack --no-digest notes.txt notes.vypak --text kind=note\n",
      kPlainStatuses));
}

}  // namespace vypak::cli
