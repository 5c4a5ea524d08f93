/*
 * Carries out the tool's pack, info, get, set, restore and check commands. Each Run function
 * checks its options and paths, calls the vypak library or the salvage code, and turns the outcome
 * into output and an exit status. An item opened or created here is held by an ItemHandle, which
 * releases it on each way out. Setting a field changes only the item; the package on disk changes
 * at VyPakSaveItem. Checks that protect the user's files, such as source and destination being one
 * file, come before the first write.
 */
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "native_path.h"
#include "report.h"
#include "salvage.h"
#include "text.h"
#include "vypak.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace vypak::cli {
namespace fs = std::filesystem;

namespace {

// Package paths must fit the item's path field with its terminating zero.
constexpr size_t kMaxPackagePath = 259;
// How much of a value `info` shows before it shortens it.
constexpr size_t kShownTextBytes = 64;
constexpr size_t kShownHexBytes = 32;
// The largest file a package, or a value, can hold.
constexpr uint64_t kMaxStored = 0xFFFFFFFFu;

constexpr std::string_view kSalvageHint =
    "if its header and raw file are intact, 'vypak restore --salvage' can still restore the raw "
    "file";
constexpr std::string_view kWriteAccessHint =
    "the library opens a package for writing even to read it";

struct ItemRelease {
  void operator()(Item* item) const { VyPakReleaseItem(item); }
};
using ItemHandle = std::unique_ptr<Item, ItemRelease>;

// The handle is typed for one element but holds the library's whole array, which one call gives
// back.
struct InfoRelease {
  void operator()(ItemFieldInfo* info) const { VyPakFreeItemFieldInfo(info); }
};

struct Field {
  std::string name;
  int32_t type = 0;
  uint32_t length = 0;  // of the value, without the text's terminating zero
};

// A field to be written, as given on the command line.
struct NewField {
  std::string name;
  int32_t type = 0;
  Bytes value;
};

// An error while looking, such as a folder that may not be searched, counts as not existing;
// IsDirectory and SameFile likewise answer false.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(ToPath(path), ec);
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(ToPath(path), ec);
}

// Compares the files themselves, not the spelling, so a relative path or a link to the same file
// is caught.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(ToPath(a), ToPath(b), ec);
}

// True when the folder that would hold `path` does not exist.
bool FolderMissing(const std::string& path) {
  // A bare file name has an empty parent, meaning the current folder, and is never reported as
  // missing its folder.
  const fs::path parent = ToPath(path).parent_path();
  return !parent.empty() && !Exists(FromPath(parent));
}

// Removes a file that this run created and then failed to complete.
void RemovePartial(const std::string& path) {
  // Called only when the path did not exist before the run, so a file the user already had is not
  // deleted. A failed removal is ignored, since the command reports the first failure.
  std::error_code ec;
  fs::remove(ToPath(path), ec);
}

// Reads a whole file; on failure says why on stderr.
std::optional<Bytes> ReadWholeFile(const std::string& path) {
  // Tested first because some systems let fopen open a directory and fail only at the read.
  if (IsDirectory(path)) {
    Fail(path + ": is a directory");
    return std::nullopt;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    Fail(path + ": cannot be opened: " + std::strerror(errno));
    return std::nullopt;
  }
  Bytes data;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    // Checked before the chunk is added, so the size never passes 0xFFFFFFFF and later fits the
    // uint32_t the library takes; 4 GiB would turn into 0 there.
    if (data.size() + n > kMaxStored) {
      Fail(path + ": too large: a value holds less than 4 GiB");
      return std::nullopt;
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  if (std::ferror(file.get())) {
    Fail(path + ": cannot be read: " + std::strerror(errno));
    return std::nullopt;
  }
  return data;
}

bool WriteAll(FILE* out, const Bytes& data) {
  return data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
}

int FailTooLong(const std::string& path) {
  return Fail(path + ": the path is too long: package paths hold at most " +
              std::to_string(kMaxPackagePath) + " bytes");
}

// Opens a package as an item, or says why not.
ItemHandle OpenPackage(const std::string& path, std::string_view damagedHint = {}) {
  // Counted in bytes, without the terminating zero: 259 pass, and 260 would only earn
  // VYPAK_INVALID_ARG from the library, which does not name the cause.
  if (path.size() > kMaxPackagePath) {
    FailTooLong(path);
    return nullptr;
  }
  if (IsDirectory(path)) {
    Fail(path + ": is a directory, not a package");
    return nullptr;
  }
  Item* item = nullptr;
  const VyPakStatus s = VyPakOpenItem(path.c_str(), &item);
  // From here the handle owns the item; on the failures below a null handle is returned after the
  // message is out, so callers just return kExitError.
  if (s == VYPAK_OK) return ItemHandle(item);
  if (s == VYPAK_ACCESS_ERROR) {
    FailStatus(path, s, kWriteAccessHint);
  } else if (s == VYPAK_INVALID_PACKAGE) {
    FailStatus(path, s, damagedHint);
  } else {
    FailStatus(path, s);
  }
  return nullptr;
}

std::string NameOf(const ItemFieldInfo& info) {
  // The search stops at the array's size, so a name that fills it needs no terminating zero.
  return std::string(info.name, ::strnlen(info.name, sizeof info.name));
}

// The item's fields in name order.
std::optional<std::vector<Field>> ListFields(Item* item, const std::string& path) {
  uint32_t count = 0;
  ItemFieldInfo* raw = nullptr;
  if (const VyPakStatus s = VyPakGetItemFieldInfo(item, &count, &raw); s != VYPAK_OK) {
    FailStatus(path, s);
    return std::nullopt;
  }
  // Owned before the list is built, so the array is freed even if a copy throws.
  std::unique_ptr<ItemFieldInfo, InfoRelease> info(raw);
  std::vector<Field> fields;
  fields.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const ItemFieldInfo& entry = info.get()[i];
    // The library counts a text's terminating zero in its size: the text hi is listed with 3 and
    // becomes 2 here. Other types are taken as they are.
    const uint32_t length = entry.type == kTextType ? entry.size - 1 : entry.size;
    fields.push_back({NameOf(entry), entry.type, length});
  }
  return fields;
}

// The result points into `fields` and is valid only while that vector lives unchanged; null means
// no such name.
const Field* FindField(const std::vector<Field>& fields, std::string_view name) {
  for (const Field& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The value of `field`, asked for as `type`.
std::optional<Bytes> ReadValue(Item* item, const std::string& path, const Field& field,
                               int32_t type) {
  // One byte is reserved even for an empty value so that the library gets a real pointer; the
  // resize at the end takes it away again.
  Bytes value(std::max<size_t>(field.length, 1));
  uint32_t length = field.length;
  const VyPakStatus s =
      VyPakQueryItemValue(item, field.name.c_str(), type, value.data(), &length);
  // Happens when get is given a --type other than the stored one; info asks for each field by its
  // own type.
  if (s == VYPAK_TYPE_MISMATCH) {
    Fail(path + ": the field \"" + Escaped(field.name) + "\" has type " +
         std::to_string(field.type) + ", not " + std::to_string(type) + " (status " +
         std::to_string(s) + ")");
    return std::nullopt;
  }
  if (s != VYPAK_OK) {
    FailStatus(path, s);
    return std::nullopt;
  }
  value.resize(field.length);
  return value;
}

// The raw file's size, learnt through a call with no room.
std::optional<uint32_t> RawSize(Item* item, const std::string& path) {
  uint8_t none = 0;
  uint32_t length = 0;
  const VyPakStatus s = VyPakGetRawFileHere(item, &none, &length);
  // Success with no room means that the raw file is empty; otherwise the library refuses and
  // stores the needed size in `length`.
  if (s == VYPAK_OK) return 0;
  if (s == VYPAK_BUFFER_TOO_SMALL) return length;
  FailStatus(path, s);
  return std::nullopt;
}

int FailSave(const std::string& path, VyPakStatus s) {
  return FailStatus(path, s,
                    "the fields were not saved, and the package's field area may now be "
                    "incomplete; 'vypak restore --salvage' can still restore its raw file");
}

// Splits "NAME:TYPE=REST" (the name is everything before the last ':' that
// comes before the first '=').
bool SplitTyped(const std::string& given, std::string* name, std::string* type,
                std::string* rest) {
  // For a:b:2=x:y=z the first '=' is at 5 and the last ':' before it at 3, giving the name a:b,
  // the type 2 and the rest x:y=z. The outputs are set only on success.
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
    // Split at the first '=', so a=b=c is the name a with the value b=c.
    const size_t eq = given.find('=');
    if (eq == std::string::npos) {
      Fail("--text \"" + Escaped(given) + "\": expected NAME=VALUE");
      return std::nullopt;
    }
    const std::string value = given.substr(eq + 1);
    fields.push_back({given.substr(0, eq), kTextType, Bytes(value.begin(), value.end())});
  }
  // Both options share the syntax up to the '='; the first pass takes the rest as hex, the second
  // as a path to read.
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
      // ReadWholeFile has already said why it failed, while ParseHex leaves the message to its
      // caller, so only the hex case prints here.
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
  // Runs over the fields of all three options together, so a --text and a --field with one name
  // are caught as well.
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

// The size of a saved package: header, raw file, and each field entry.
uint64_t PackageSize(uint32_t rawSize, const std::vector<NewField>& fields) {
  // Three raw bytes and one field of two make 16 + 3 + 73 + 2 = 94. The sum is 64 bits wide
  // because it can pass 4 GiB.
  uint64_t size = 16 + uint64_t{rawSize};
  for (const NewField& f : fields) size += 73 + f.value.size();
  return size;
}

std::string ShownValue(const Field& field, const Bytes& value) {
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  if (value.empty()) return "(empty)";
  size_t shown = 0;
  std::string out;
  if (field.type == kTextType) {
    shown = Utf8Prefix(bytes, kShownTextBytes);
    out = "\"" + Escaped(bytes.substr(0, shown)) + "\"";
  } else {
    shown = std::min(value.size(), kShownHexBytes);
    out = ToHex(value.data(), shown);
  }
  // For a value of 100 bytes that is not a text this adds "... (32 of 100 bytes shown)".
  if (shown < value.size()) {
    out += "... (" + std::to_string(shown) + " of " + std::to_string(value.size()) +
           " bytes shown)";
  }
  return out;
}

nlohmann::ordered_json FieldJson(const Field& field, const Bytes& value) {
  nlohmann::ordered_json j;
  j["name"] = field.name;
  // RunInfo prints with replacement characters for invalid UTF-8, so such a name keeps its exact
  // bytes only in this extra key.
  if (!IsValidUtf8(field.name)) j["nameHex"] = ToHex(
      reinterpret_cast<const uint8_t*>(field.name.data()), field.name.size());
  j["type"] = field.type;
  j["size"] = field.length;
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  // A value appears as text or as hex, never both; a text that is not valid UTF-8 goes out as hex
  // with a mark, so no byte is lost.
  if (field.type == kTextType && IsValidUtf8(bytes)) {
    j["text"] = std::string(bytes);
  } else {
    j["hex"] = ToHex(value.data(), value.size());
    if (field.type == kTextType) j["invalidUtf8"] = true;
  }
  return j;
}

int CheckOne(const std::string& path, int* worst);

int CheckDirectory(const fs::path& dir, int* worst) {
  std::error_code ec;
  std::vector<fs::path> entries;
  // A listing error ends the loop through `ec`, and what was collected so far is then dropped
  // rather than checked in part.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    *worst = kExitError;
    return Fail(FromPath(dir) + ": cannot be listed: " + ec.message());
  }
  // Directory order is up to the system; sorting makes the output repeatable.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    // The link itself is looked at, so a link to a folder is no directory here and cannot lead
    // round in a circle; the second test follows links to regular files.
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (fs::is_directory(st)) {
      CheckDirectory(entry, worst);
    } else if (fs::is_regular_file(st) || fs::is_regular_file(fs::status(entry, ec))) {
      CheckOne(FromPath(entry), worst);
    }
    // Links to folders are not followed, and devices, pipes and sockets are
    // never opened: opening some of them would block.
  }
  return *worst;
}

// Checks one file and raises `*worst` to the exit status it calls for.
int CheckOne(const std::string& path, int* worst) {
  const VyPakStatus s = VyPakIsVydepotFile(path.c_str());
  if (s == VYPAK_OK) {
    std::printf("%s: package\n", path.c_str());
    return kExitOk;
  }
  // max keeps an earlier error in place, which needs kExitError to be the highest exit status. The
  // return value is for this file alone, and callers read `worst` instead.
  if (s == VYPAK_INVALID_PACKAGE) {
    std::printf("%s: not a package\n", path.c_str());
    *worst = std::max(*worst, kExitNo);
    return kExitNo;
  }
  *worst = kExitError;
  return FailStatus(path, s);
}

std::string SalvageFailure(const RestoreOptions& o, const SalvageOutcome& r) {
  const auto reason = [](IoResult why) -> std::string {
    switch (why) {
      case IoResult::kAccessDenied: return "access denied";
      case IoResult::kNoSpace: return "no space left on the device";
      default: return "the system reported an error";
    }
  };
  switch (r.error) {
    case SalvageError::kOpenPackage:
      return o.package + ": cannot be opened: " +
             (Exists(o.package) ? reason(r.reason) : std::string("no such file"));
    case SalvageError::kReadPackage: return o.package + ": cannot be read: " + reason(r.reason);
    case SalvageError::kNoHeader:
      return o.package + ": not a package: it does not start with a package header";
    case SalvageError::kRawFileCut:
      return o.package + ": the raw file area is incomplete: " + std::to_string(r.available) +
             " of " + std::to_string(r.rawSize) + " bytes are present; nothing was restored";
    case SalvageError::kOpenDestination:
      return o.destination + ": cannot be created: " +
             (r.reason != IoResult::kAccessDenied && FolderMissing(o.destination)
                  ? std::string("its folder does not exist")
                  : reason(r.reason));
    case SalvageError::kSameFile:
      return o.destination + ": is the package itself; a package is never restored over itself";
    case SalvageError::kWriteDestination:
      return o.destination + ": writing failed: " + reason(r.reason);
    case SalvageError::kNone: break;
  }
  return o.package + ": salvage failed";
}

int Salvage(const RestoreOptions& o, bool existed) {
  // Works on the paths without an item, so it can serve a package that VyPakOpenItem refuses.
  const SalvageOutcome r = SalvageRawFile(o.package.c_str(), o.destination.c_str());
  if (r.error != SalvageError::kNone) {
    // Only a failed write is taken to leave a partial file, and it is removed only if the path was
    // free before.
    if (!existed && r.error == SalvageError::kWriteDestination) RemovePartial(o.destination);
    return Fail(SalvageFailure(o, r));
  }
  std::printf("salvaged the raw file of %s to %s (%s)\n", o.package.c_str(),
              o.destination.c_str(), Plural(r.rawSize, "byte", "bytes").c_str());
  return kExitOk;
}

}  // namespace

int RunPack(const PackOptions& o) {
  // All field values are parsed and read here, before a package exists, so a bad option leaves the
  // disk as it was.
  std::optional<std::vector<NewField>> fields = ParsePackFields(o);
  if (!fields) return kExitError;
  if (o.package.size() > kMaxPackagePath) return FailTooLong(o.package);
  std::error_code ec;
  if (!fs::is_regular_file(ToPath(o.source), ec)) {
    return Fail(o.source + (Exists(o.source) ? ": is not a regular file" : ": no such file"));
  }
  const uint64_t sourceSize = fs::file_size(ToPath(o.source), ec);
  if (ec) return Fail(o.source + ": its size is unavailable: " + ec.message());
  if (sourceSize > kMaxStored) return Fail(o.source + ": too large: packages hold files under 4 GiB");
  // Taken before VyPakCreateFile, since afterwards nothing tells a new package from a replaced
  // one; it decides whether a failure may delete the path.
  const bool existed = Exists(o.package);
  // Stands before the --force test, so --force cannot override it.
  if (existed && SameFile(o.source, o.package)) {
    return Fail(o.package + ": is the source file itself; a file is never packaged over itself");
  }
  if (existed && !o.force) return Fail(o.package + ": already exists (--force replaces it)");
  if (IsDirectory(o.package)) return Fail(o.package + ": is a directory");

  Item* raw = nullptr;
  if (const VyPakStatus s = VyPakCreateFile(&raw, o.source.c_str(), o.package.c_str());
      s != VYPAK_OK) {
    if (!existed) RemovePartial(o.package);
    // The library has one status for an unreadable source and a package that cannot be created; a
    // missing folder is the case that can be told apart.
    if (s == VYPAK_FILE_ERROR && FolderMissing(o.package)) {
      return Fail(o.package + ": cannot be created: its folder does not exist (status 1)");
    }
    if (s == VYPAK_FILE_ERROR) {
      return Fail(o.source + " could not be read, or " + o.package +
                  " could not be created (status 1)");
    }
    return FailStatus(o.package, s);
  }
  ItemHandle item(raw);
  for (const NewField& f : *fields) {
    const VyPakStatus s = VyPakSetItemValue(item.get(), f.name.c_str(), f.type, f.value.data(),
                                            static_cast<uint32_t>(f.value.size()));
    if (s != VYPAK_OK) {
      if (!existed) RemovePartial(o.package);
      return FailStatus(o.package, s);
    }
  }
  if (!fields->empty()) {
    if (const VyPakStatus s = VyPakSaveItem(item.get()); s != VYPAK_OK) {
      if (!existed) RemovePartial(o.package);
      return FailSave(o.package, s);
    }
  }
  // Packaging does not truncate: a longer file replaced with --force would
  // keep its old bytes, in plain form, behind the package.
  const uint64_t size = PackageSize(static_cast<uint32_t>(sourceSize), *fields);
  // On an error file_size returns the largest possible value, which would pass the comparison;
  // `ec` is tested after it for that reason. A 94-byte package over a 500-byte file is cut from
  // 500 to 94.
  if (existed && fs::file_size(ToPath(o.package), ec) > size && !ec) {
    fs::resize_file(ToPath(o.package), size, ec);
    if (ec) return Fail(o.package + ": the old file's tail could not be cut: " + ec.message());
  }
  std::printf("packed %s into %s (%s, %s)\n", o.source.c_str(), o.package.c_str(),
              Plural(sourceSize, "byte", "bytes").c_str(),
              Plural(fields->size(), "field", "fields").c_str());
  return kExitOk;
}

int RunInfo(const InfoOptions& o) {
  ItemHandle item = OpenPackage(o.package);
  if (!item) return kExitError;
  const std::optional<uint32_t> rawSize = RawSize(item.get(), o.package);
  if (!rawSize) return kExitError;
  const std::optional<std::vector<Field>> fields = ListFields(item.get(), o.package);
  if (!fields) return kExitError;

  // Every value is read before the first line is printed, so a failing read leaves no half output.
  std::vector<Bytes> values;
  for (const Field& f : *fields) {
    std::optional<Bytes> value = ReadValue(item.get(), o.package, f, f.type);
    if (!value) return kExitError;
    values.push_back(std::move(*value));
  }
  if (o.json) {
    nlohmann::ordered_json doc;
    doc["package"] = o.package;
    doc["rawSize"] = *rawSize;
    doc["fieldCount"] = fields->size();
    doc["fields"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < fields->size(); ++i) {
      doc["fields"].push_back(FieldJson((*fields)[i], values[i]));
    }
    // Names and texts that are not UTF-8 are also given as hex; a package
    // path that is not UTF-8 is shown with replacement characters.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return kExitOk;
  }
  std::printf("package: %s\nraw file: %s\nfields: %zu\n", o.package.c_str(),
              Plural(*rawSize, "byte", "bytes").c_str(), fields->size());
  for (size_t i = 0; i < fields->size(); ++i) {
    const Field& f = (*fields)[i];
    std::printf("  %s (type %d, %s): %s\n", Escaped(f.name).c_str(), static_cast<int>(f.type),
                Plural(f.length, "byte", "bytes").c_str(), ShownValue(f, values[i]).c_str());
  }
  return kExitOk;
}

int RunGet(const GetOptions& o) {
  if (auto problem = NameProblem(o.name, false)) return Fail(*problem);
  std::optional<int32_t> type;
  // An absent --type leaves `type` unset; a given one is assigned inside the condition, and
  // failure to parse it ends the command.
  if (!o.type.empty() && !(type = ParseType(o.type))) {
    return Fail("--type \"" + Escaped(o.type) + "\": not a 32-bit integer");
  }
  const bool toStdout = o.output.empty() || o.output == "-";
  // The output is opened with truncation, which would wipe the package.
  if (!toStdout && Exists(o.output) && SameFile(o.output, o.package)) {
    return Fail(o.output + ": is the package itself; refusing to write over it");
  }
  ItemHandle item = OpenPackage(o.package);
  if (!item) return kExitError;
  const std::optional<std::vector<Field>> fields = ListFields(item.get(), o.package);
  if (!fields) return kExitError;
  const Field* field = FindField(*fields, o.name);
  if (field == nullptr) {
    return Fail(o.package + ": has no field named \"" + Escaped(o.name) + "\" (status " +
                std::to_string(VYPAK_NO_SUCH_FIELD) + ")");
  }
  const std::optional<Bytes> value =
      ReadValue(item.get(), o.package, *field, type.value_or(field->type));
  if (!value) return kExitError;

  if (toStdout) {
#if defined(_WIN32)
    // In text mode Windows would write each 0x0A byte of the value as 0x0D 0x0A.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (!WriteAll(stdout, *value)) return Fail("cannot write to standard output");
    return kExitOk;
  }
  // Opened only once the value is in memory, so a field that cannot be read does not empty an
  // existing output file.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(o.output.c_str(), "wb"), &std::fclose);
  if (!out) return Fail(o.output + ": cannot be created: " + std::strerror(errno));
  const bool written = WriteAll(out.get(), *value);
  // Buffered bytes may fail only at the close, so its result counts as part of the write.
  // release() hands the file over, or the deleter would close it a second time; after a failed
  // write the deleter still closes it.
  if (!written || std::fclose(out.release()) != 0) {
    return Fail(o.output + ": writing failed: " + std::strerror(errno));
  }
  return kExitOk;
}

int RunSet(const SetOptions& o) {
  if (auto problem = NameProblem(o.name, true)) return Fail(*problem);
  // Counts the uses of the options, not bytes: --text a with --hex 00 makes 2, no option at all
  // makes 0, and both are refused.
  if (o.text.size() + o.hex.size() + o.file.size() != 1) {
    return Fail("set: give the value once, with one of --text, --hex or --file");
  }
  std::optional<int32_t> type;
  if (!o.type.empty() && !(type = ParseType(o.type))) {
    return Fail("--type \"" + Escaped(o.type) + "\": not a 32-bit integer");
  }
  std::optional<Bytes> value;
  if (!o.text.empty()) {
    value = Bytes(o.text[0].begin(), o.text[0].end());
  } else if (!o.hex.empty()) {
    value = ParseHex(o.hex[0]);
    if (!value) return Fail("--hex \"" + Escaped(o.hex[0]) + "\": not hex (pairs of digits 0-9, a-f)");
  } else {
    value = ReadWholeFile(o.file[0]);
    if (!value) return kExitError;
  }
  if (value->empty()) {
    return Fail("the value for \"" + Escaped(o.name) + "\" is empty; values hold at least one byte");
  }

  ItemHandle item = OpenPackage(o.package);
  if (!item) return kExitError;
  if (!type) {
    // An existing field keeps its type; a new one is a text or bytes.
    const std::optional<std::vector<Field>> fields = ListFields(item.get(), o.package);
    if (!fields) return kExitError;
    const Field* existing = FindField(*fields, o.name);
    type = existing ? existing->type : (o.text.empty() ? 0 : kTextType);
  }
  // Changes the item in memory; on failure the command ends before the save and the package keeps
  // its old fields.
  if (const VyPakStatus s = VyPakSetItemValue(item.get(), o.name.c_str(), *type, value->data(),
                                              static_cast<uint32_t>(value->size()));
      s != VYPAK_OK) {
    return FailStatus(o.package, s);
  }
  if (const VyPakStatus s = VyPakSaveItem(item.get()); s != VYPAK_OK) return FailSave(o.package, s);
  std::printf("%s: set %s (type %d, %s)\n", o.package.c_str(), Escaped(o.name).c_str(),
              static_cast<int>(*type), Plural(value->size(), "byte", "bytes").c_str());
  return kExitOk;
}

int RunRestore(const RestoreOptions& o) {
  const bool existed = Exists(o.destination);
  if (existed && SameFile(o.destination, o.package)) {
    return Fail(o.destination + ": is the package itself; a package is never restored over itself");
  }
  if (existed && IsDirectory(o.destination)) return Fail(o.destination + ": is a directory");
  if (existed && !o.force) return Fail(o.destination + ": already exists (--force replaces it)");
  // Salvage comes after the destination checks, so they hold for both ways of restoring.
  if (o.salvage) return Salvage(o, existed);

  ItemHandle item = OpenPackage(o.package, kSalvageHint);
  if (!item) return kExitError;
  const std::optional<uint32_t> rawSize = RawSize(item.get(), o.package);
  if (!rawSize) return kExitError;
  const VyPakStatus s = VyPakUnpackageItem(item.get(), o.destination.c_str());
  if (s == VYPAK_OK) {
    std::printf("restored the raw file of %s to %s (%s)\n", o.package.c_str(),
                o.destination.c_str(), Plural(*rawSize, "byte", "bytes").c_str());
    return kExitOk;
  }
  if (!existed) RemovePartial(o.destination);
  switch (s) {
    case VYPAK_INVALID_ARG:  // the one reason left: the destination is the package
      return Fail(o.destination +
                  ": is the package itself; a package is never restored over itself (status 4)");
    case VYPAK_FILE_ERROR:
      if (FolderMissing(o.destination)) {
        return Fail(o.destination + ": cannot be created: its folder does not exist (status 1)");
      }
      return Fail(o.package + " could not be read, or " + o.destination +
                  " could not be created (status 1)");
    case VYPAK_INVALID_PACKAGE:
      return Fail(o.package + ": damaged: the package ends inside its raw file (status 9)");
    default: return FailStatus(o.destination, s);
  }
}

int RunCheck(const CheckOptions& o) {
  int worst = kExitOk;
  for (const std::string& path : o.paths) {
    std::error_code ec;
    // Follows links, so a link to a folder named on the command line is entered with -r, unlike
    // one met inside CheckDirectory.
    const fs::file_status st = fs::status(ToPath(path), ec);
    if (fs::is_directory(st)) {
      if (o.recursive) {
        CheckDirectory(ToPath(path), &worst);
      } else {
        worst = kExitError;
        Fail(path + ": is a directory (-r checks the files in it)");
      }
    } else if (fs::exists(st) && !fs::is_regular_file(st)) {
      worst = kExitError;
      Fail(path + ": is not a regular file");
    } else {
      // A path that does not exist also comes here, and VyPakIsVydepotFile supplies the error.
      CheckOne(path, &worst);
    }
  }
  return worst;
}

}  // namespace vypak::cli
