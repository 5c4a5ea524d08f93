/*
 * Turns the facts about a source file into text fields for a package, and turns such fields back
 * into a checked path and metadata for a restore. OriginFields takes the system's part from
 * ReadSourceFacts and formats it. ReadOriginTarget takes the fields as unchecked input: the small
 * parsers accept one exact spelling each, and the first field that fails refuses the package. The
 * path helpers work on text alone, never touching the file system, and take the rules as an
 * argument, so Windows spellings can be handled on a POSIX system too.
 */
#include "store/origin.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "text/text.h"

namespace vypak::cli {
namespace {

// On POSIX a backslash is an ordinary character of a name, so it separates only under the Windows
// rules.
bool IsSeparator(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::kWindows && c == '\\');
}

// A drive alone does not make a path absolute: "D:x" has one and is still relative.
bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// "0755": exactly four octal digits.
std::optional<uint32_t> ParseMode(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  uint32_t mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    // "0755" runs through 0, 7, 61 and 493. Four digits give at most 4095, so nothing overflows.
    mode = mode * 8 + static_cast<uint32_t>(c - '0');
  }
  return mode;
}

// A decimal number below 2^32, nothing else.
std::optional<uint32_t> ParseId(std::string_view text) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits in the 64-bit sum, so the range
  // can be checked once after the loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// "0x00000020": 0x and eight hex digits.
std::optional<uint32_t> ParseAttributes(std::string_view text) {
  if (text.size() != 10 || text.substr(0, 2) != "0x") return std::nullopt;
  const std::optional<Bytes> bytes = ParseHex(text.substr(2));
  if (!bytes) return std::nullopt;
  uint32_t word = 0;
  // The first byte ends up highest: 00 00 00 20 gives 0x20.
  for (const uint8_t b : *bytes) word = word << 8 | b;
  return word;
}

// The first "." or ".." component of `path`, or nullptr when it has none.
const char* DotComponent(std::string_view path, PathRules rules) {
  size_t start = 0;
  // Runs one step past the end so that the last component is tested too, as ".." in "/a/..". Whole
  // components are compared, so a name like "..a" passes.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i], rules)) continue;
    const std::string_view component = path.substr(start, i - start);
    if (component == ".") return ".";
    if (component == "..") return "..";
    start = i + 1;
  }
  return nullptr;
}

}  // namespace

bool IsAbsolutePath(std::string_view path, PathRules rules) {
  if (rules == PathRules::kPosix) return !path.empty() && path[0] == '/';
  // Two leading separators begin a share path, which needs no drive.
  if (path.size() >= 2 && IsSeparator(path[0], rules) && IsSeparator(path[1], rules)) return true;
  return HasDrive(path) && path.size() >= 3 && IsSeparator(path[2], rules);
}

std::string AbsoluteAsGiven(const std::string& folder, const std::string& path, PathRules rules) {
  if (IsAbsolutePath(path, rules)) return path;
  if (rules == PathRules::kWindows) {
    if (HasDrive(path)) return path;  // another drive's current folder is not known here
    if (!path.empty() && IsSeparator(path[0], rules)) {
      // "\x" with the folder "C:\work" becomes "C:\x"; a folder without a drive adds nothing.
      return (HasDrive(folder) ? folder.substr(0, 2) : std::string()) + path;
    }
  }
  std::string_view rest = path;
  // "././/a" is cut to "a". The inner loop takes the repeated slashes, which would otherwise stay
  // at the front of the rest. "../a" and ".hidden" are untouched, as their second character is no
  // separator.
  while (rest.size() >= 2 && rest[0] == '.' && IsSeparator(rest[1], rules)) {
    rest.remove_prefix(2);
    while (!rest.empty() && IsSeparator(rest[0], rules)) rest.remove_prefix(1);
  }
  std::string joined = folder;
  // A root folder already ends in its separator: "/" and "a" give "/a", not "//a".
  if (joined.empty() || !IsSeparator(joined.back(), rules)) {
    joined += rules == PathRules::kWindows ? '\\' : '/';
  }
  joined += rest;
  return joined;
}

std::string LastComponent(const std::string& path, PathRules rules) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // The colon counts on Windows so that "C:x" gives "x". A path that ends in a separator gives
    // an empty name.
    if (IsSeparator(path[i], rules) || (rules == PathRules::kWindows && path[i] == ':')) {
      start = i + 1;
    }
  }
  return path.substr(start);
}

std::optional<TextFields> OriginFields(const std::string& source, const Moment& packedAt,
                                       std::string* error) {
  TextFields fields;
  if (source.empty()) {
    // No path is recorded here; ReadOriginTarget uses the kind to explain why.
    fields.emplace_back(kOriginKind, kKindStandardInput);
    fields.emplace_back(kOriginPackedAt, FormatMoment(packedAt));
    return fields;
  }
  const std::optional<SourceFacts> facts = ReadSourceFacts(source, error);
  if (!facts) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) {
    *error = source + ": its absolute path is unknown: the current folder cannot be found (" +
             ec.message() + "); --no-origin packs without the origin fields";
    return std::nullopt;
  }
  fields.emplace_back(kOriginKind, kKindFile);
  fields.emplace_back(kOriginPath, AbsoluteAsGiven(FromPath(here), source));
  fields.emplace_back(kOriginName, LastComponent(source));
  // Room for the longer of the two texts, "0x" with eight digits and the final NUL, 11 bytes. Each
  // field copies it, so it can be reused.
  char text[16];
  if (facts->mode) {
    // The mask keeps the text to the exactly four digits that ParseMode demands.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(*facts->mode & 07777));
    fields.emplace_back(kOriginMode, text);
  }
  if (facts->attributes) {
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(*facts->attributes));
    fields.emplace_back(kOriginAttributes, text);
  }
  if (facts->owner) fields.emplace_back(kOriginOwner, *facts->owner);
  fields.emplace_back(kOriginMtime, FormatMoment(facts->modified));
  fields.emplace_back(kOriginPackedAt, FormatMoment(packedAt));
  return fields;
}

std::optional<OriginTarget> ReadOriginTarget(const std::string& package,
                                             const PackageContents& contents, bool withOwner,
                                             std::string* error) {
  // Tells a field of the wrong type from a missing one, since `text` gives nullopt for both. It
  // has to be checked after each call, or a mistyped field would pass as absent.
  bool wrongType = false;
  // A field's text, or nullopt when it is missing or not a text field.
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const PackageField* f = contents.Find(name);
    if (f == nullptr) return std::nullopt;
    if (f->type != kTextType) {
      *error = package + ": its " + name + " field is not a text (it has type " +
               std::to_string(f->type) + ")";
      wrongType = true;
      return std::nullopt;
    }
    return std::string(f->value.begin(), f->value.end());
  };
  // Gives a bare nullopt, which converts to the function's own result, so callers can return it
  // directly.
  const auto bad = [&](const char* name, const std::string& value, const char* expected) {
    *error = package + ": its " + name + " \"" + Escaped(value) + "\" is not " + expected;
    return std::nullopt;
  };
  OriginTarget target;
  const std::optional<std::string> path = text(kOriginPath);
  if (wrongType) return std::nullopt;
  // Either kind of package is refused; origin.kind only selects the message.
  if (!path) {
    const std::optional<std::string> kind = text(kOriginKind);
    if (wrongType) return std::nullopt;
    if (kind && *kind == kKindStandardInput) {
      *error = package + ": was packed from standard input and records no origin path; "
               "restore it to a DESTINATION instead";
    } else {
      *error = package + ": has no origin fields (packed with --no-origin, or not by vypak "
               "pack); restore it to a DESTINATION instead";
    }
    return std::nullopt;
  }
  // A NUL would cut the path short wherever it is passed on as a C string: "/a", NUL, "b" would
  // open "/a". An empty path fails as not absolute, so back() below has a character to read.
  if (path->find('\0') != std::string::npos || !IsAbsolutePath(*path)) {
    return bad(kOriginPath, *path, "an absolute path on this system");
  }
  // The path is walked as it is written, and "." or ".." would make it
  // lead elsewhere than it reads.
  if (const char* dot = DotComponent(*path, kHostPathRules)) {
    *error = package + ": its " + kOriginPath + " \"" + Escaped(*path) + "\" holds a \"" + dot +
             "\" component, and a restore to the origin takes only paths without \".\" and \"..\"";
    return std::nullopt;
  }
  // The text after the last separator is the file's name, and here it would be empty.
  if (IsSeparator(path->back(), kHostPathRules)) {
    return bad(kOriginPath, *path, "the path of a file (it ends in a separator)");
  }
  target.path = *path;
  if (const std::optional<std::string> mode = text(kOriginMode)) {
    target.metadata.mode = ParseMode(*mode);
    if (!target.metadata.mode) return bad(kOriginMode, *mode, "a mode of 4 octal digits");
  }
  // A mistyped mode skips the block above just as a missing one does, so the flag is checked here.
  if (wrongType) return std::nullopt;
  if (const std::optional<std::string> attributes = text(kOriginAttributes)) {
    target.metadata.attributes = ParseAttributes(*attributes);
    if (!target.metadata.attributes) {
      return bad(kOriginAttributes, *attributes, "an attribute word of the form 0x00000020");
    }
  }
  if (wrongType) return std::nullopt;
  if (const std::optional<std::string> owner = text(kOriginOwner)) {
    // A Windows owner (a SID) means nothing to a POSIX system, nor the other
    // way round: only UID:GID is ever set.
    if (owner->rfind("S-", 0) != 0) {
      const size_t colon = owner->find(':');
      // "1000:100" gives user 1000 and group 100. "1:2:3" is refused, because "2:3" is no number.
      const std::optional<uint32_t> uid =
          colon == std::string::npos ? std::nullopt : ParseId(std::string_view(*owner).substr(0, colon));
      const std::optional<uint32_t> gid =
          colon == std::string::npos ? std::nullopt : ParseId(std::string_view(*owner).substr(colon + 1));
      if (!uid || !gid) return bad(kOriginOwner, *owner, "an owner of the form UID:GID");
      // Kept even without `withOwner`, so the caller can still see which owner the package names.
      target.recordedUid = uid;
      target.recordedGid = gid;
      if (withOwner) {
        target.metadata.uid = uid;
        target.metadata.gid = gid;
      }
    }
  }
  if (wrongType) return std::nullopt;
  if (const std::optional<std::string> mtime = text(kOriginMtime)) {
    target.metadata.modified = ParseMoment(*mtime);
    if (!target.metadata.modified) {
      return bad(kOriginMtime, *mtime, "a time of the form 2026-12-25T14:45:46.123456789Z");
    }
  }
  if (wrongType) return std::nullopt;
  return target;
}

}  // namespace vypak::cli
