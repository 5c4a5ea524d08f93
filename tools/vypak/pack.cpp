// vypak pack: packages a file and saves the given fields, into a temporary
// file that is renamed to the package's name once it is complete.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "files.h"
#include "package_access.h"
#include "report.h"
#include "text.h"
#include "vypak.h"

namespace vypak::cli {
namespace fs = std::filesystem;

namespace {

// The largest file a package can hold.
constexpr uint64_t kMaxStored = 0xFFFFFFFFu;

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
  // The split is at the first '=' and then at the last ':' before it, so names may hold colons and
  // the rest may hold '='. For example, "a:b:7=x=y" gives the name "a:b", the type "7" and the
  // rest "x=y".
  const size_t eq = given.find('=');
  if (eq == std::string::npos) return false;
  // The search runs backwards from `eq`, which is itself '=', so a match lies before it and the
  // length `eq - colon - 1` cannot wrap below zero. For "a:=x" it is 0 and the type comes out
  // empty.
  const size_t colon = given.rfind(':', eq);
  if (colon == std::string::npos) return false;
  *name = given.substr(0, colon);
  *type = given.substr(colon + 1, eq - colon - 1);
  *rest = given.substr(eq + 1);
  return true;
}

// Parses the fields given to `pack`; on failure says why.
std::optional<std::vector<NewField>> ParsePackFields(const PackOptions& o) {
  // Parsing takes two passes: the first turns each option into a NewField, the second checks names
  // and values over the whole list. A malformed option is therefore reported before a bad name or
  // a duplicate.
  std::vector<NewField> fields;
  for (const std::string& given : o.texts) {
    // Only the first '=' separates, so "a:b=c=d" names the field "a:b" with the value "c=d". The
    // value's bytes are taken as they stand, without a terminating zero.
    const size_t eq = given.find('=');
    if (eq == std::string::npos) {
      Fail("--text \"" + Escaped(given) + "\": expected NAME=VALUE");
      return std::nullopt;
    }
    const std::string value = given.substr(eq + 1);
    fields.push_back({given.substr(0, eq), kTextType, Bytes(value.begin(), value.end())});
  }
  // Both typed options share this loop; they differ only in whether the rest is hex or a path.
  // Fields end up ordered by option (texts, then hex fields, then files), not as they were mixed
  // on the command line.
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
        // The hex message would be wrong for a file that could not be read, so that case returns
        // without it.
        if (!fromFile) {
          Fail(std::string(option) + " \"" + Escaped(given) +
               "\": the value is not hex (pairs of digits 0-9, a-f)");
        }
        return std::nullopt;
      }
      fields.push_back({name, *t, std::move(*value)});
    }
  }
  // One set covers the fields of all three options, so --text a=1 together with --field a:5=00 is
  // refused as a duplicate.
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
    // Input such as --text NAME= parses well and is stopped only here.
    if (f.value.empty()) {
      Fail("the field \"" + Escaped(f.name) + "\" has an empty value; values hold at least one byte");
      return std::nullopt;
    }
  }
  return fields;
}

// The raw file's size, learnt through a call with no room.
uint32_t RawSize(Item* item) {
  // The call is told the buffer holds 0 bytes, and `none` merely gives it an address to point at.
  // The too-small status then brings the needed length; any other status counts as 0.
  uint8_t none = 0;
  uint32_t length = 0;
  return VyPakGetRawFileHere(item, &none, &length) == VYPAK_BUFFER_TOO_SMALL ? length : 0;
}

// Packages the source into `out` and saves the fields there.
int WritePackage(const PackOptions& o, const std::vector<NewField>& fields, const std::string& out,
                 uint32_t* rawSize) {
  Item* raw = nullptr;
  if (const VyPakStatus s = VyPakCreateFile(&raw, o.source.c_str(), out.c_str()); s != VYPAK_OK) {
    // This status does not tell which of the two files failed, so the message names both. It gives
    // the package's name rather than `out`, the temporary path the user never typed.
    if (s == VYPAK_FILE_ERROR) {
      return Fail(o.source + " could not be read, or " + o.package +
                  " could not be written (status 1)");
    }
    return FailStatus(o.package, s);
  }
  // From here each return releases the item, and it is released before RunPack commits the
  // temporary file.
  ItemHandle item(raw);
  *rawSize = RawSize(item.get());
  // Values are set on the item one by one and saved together by the single VyPakSaveItem call
  // below.
  for (const NewField& f : fields) {
    const VyPakStatus s = VyPakSetItemValue(item.get(), f.name.c_str(), f.type, f.value.data(),
                                            static_cast<uint32_t>(f.value.size()));
    if (s != VYPAK_OK) return FailStatus(o.package, s);
  }
  // Without fields there is nothing to save, and the file stays as VyPakCreateFile left it.
  if (!fields.empty()) {
    if (const VyPakStatus s = VyPakSaveItem(item.get()); s != VYPAK_OK) {
      return FailStatus(o.package, s, "the fields were not saved; no package was made");
    }
  }
  return kExitOk;
}

}  // namespace

// Checks the options and both paths first, then writes the package to a temporary file and commits
// it. A failure while writing returns before Commit, so the package's name is taken only by a
// finished file.
int RunPack(const PackOptions& o) {
  std::optional<std::vector<NewField>> fields = ParsePackFields(o);
  if (!fields) return kExitError;
  if (o.package.size() > kMaxPackagePath) return FailTooLong(o.package);
  std::error_code ec;
  // With `ec` given, a failed query yields false instead of throwing; Exists then only picks the
  // wording.
  if (!fs::is_regular_file(ToPath(o.source), ec)) {
    return Fail(o.source + (Exists(o.source) ? ": is not a regular file" : ": no such file"));
  }
  const uint64_t sourceSize = fs::file_size(ToPath(o.source), ec);
  // A failed file_size returns the largest possible value, so `ec` must be tested before the
  // limit, or the failure would be reported as a file that is too large.
  if (ec) return Fail(o.source + ": its size is unavailable: " + ec.message());
  // A file of 4294967295 bytes still passes; one byte more is refused.
  if (sourceSize > kMaxStored) return Fail(o.source + ": too large: packages hold files under 4 GiB");
  // A 16-byte package (no raw file, no fields) is not recognised as one.
  if (sourceSize == 0 && fields->empty()) {
    return Fail(o.source + ": is empty, and a package of an empty file without fields would "
                "not be recognised as a package; give at least one field (--text NAME=VALUE)");
  }
  const bool existed = Exists(o.package);
  // Tested before --force is considered, so that option cannot make the package replace its own
  // source.
  if (existed && SameFile(o.source, o.package)) {
    return Fail(o.package + ": is the source file itself; a file is never packaged over itself");
  }
  if (existed && !o.force) return Fail(o.package + ": already exists (--force replaces it)");
  // An existing directory gets this far only with --force, which replaces files but not
  // directories.
  if (IsDirectory(o.package)) return Fail(o.package + ": is a directory");

  const std::string target = OutputTarget(o.package);
  TempOutput out;
  std::string error;
  // The temporary path is also handed to the library as a package path, so it is given the same
  // length limit.
  if (!out.Create(target, kMaxPackagePath, &error)) return Fail(error);
  uint32_t rawSize = 0;
  if (const int status = WritePackage(o, *fields, out.Path(), &rawSize); status != kExitOk) {
    return status;
  }
  TakeInterrupt();
  // Passing `o.force` on matters because another program may create the package after the check
  // above; without --force that file is kept and kExists is reported.
  switch (out.Commit(o.force, &error)) {
    case TempOutput::Outcome::kDone: break;
    case TempOutput::Outcome::kExists:
      return Fail(o.package + ": appeared while the package was being written, and was left as "
                  "it is (--force replaces it)");
    case TempOutput::Outcome::kFailed: return Fail(error);
  }
  // The size printed is the one read back from the package, not the source size measured earlier,
  // which may have changed since.
  std::printf("packed %s into %s (%s, %s)\n", o.source.c_str(), o.package.c_str(),
              Plural(rawSize, "byte", "bytes").c_str(),
              Plural(fields->size(), "field", "fields").c_str());
  return kExitOk;
}

}  // namespace vypak::cli
