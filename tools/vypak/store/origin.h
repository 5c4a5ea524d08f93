// The origin fields: what `pack` records about where a file came from (its
// path, name, mode or attributes, owner, modification time, and when it was
// packed), all as text fields under "origin.", and what `restore
// --to-origin` makes of them again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/files.h"
#include "reading/package_reader.h"
#include "text/moment.h"

namespace vypak::cli {

inline constexpr std::string_view kOriginPrefix = "origin.";
inline constexpr const char* kOriginKind = "origin.kind";
inline constexpr const char* kOriginPath = "origin.path";
inline constexpr const char* kOriginName = "origin.name";
inline constexpr const char* kOriginMode = "origin.mode";
inline constexpr const char* kOriginAttributes = "origin.attributes";
inline constexpr const char* kOriginOwner = "origin.owner";
inline constexpr const char* kOriginMtime = "origin.mtime";
inline constexpr const char* kOriginPackedAt = "origin.packed-at";

// The values of origin.kind.
inline constexpr const char* kKindFile = "file";
inline constexpr const char* kKindStandardInput = "standard input";

// How paths are spelled: POSIX systems, or Windows (drive letters, both
// slashes, \\server\share).
enum class PathRules : uint8_t { kPosix, kWindows };
#if defined(_WIN32)
inline constexpr PathRules kHostPathRules = PathRules::kWindows;
#else
inline constexpr PathRules kHostPathRules = PathRules::kPosix;
#endif

bool IsAbsolutePath(std::string_view path, PathRules rules = kHostPathRules);

// `path` as an absolute path, the bytes as given: a relative path is joined
// to `folder` (the current folder, absolute), with any leading "./" dropped;
// links are not resolved and ".." stays.  On Windows a path from the root of
// the current drive ("\x") gets the drive of `folder`, and one relative to a
// drive's own current folder ("D:x") is kept as it is.
std::string AbsoluteAsGiven(const std::string& folder, const std::string& path,
                            PathRules rules = kHostPathRules);

// The last component of `path` as given.
std::string LastComponent(const std::string& path, PathRules rules = kHostPathRules);

// What the system tells about a file source (origin_posix.cpp,
// origin_win32.cpp).
struct SourceFacts {
  std::optional<uint32_t> mode;        // POSIX: st_mode & 07777
  std::optional<uint32_t> attributes;  // Windows: the attribute word
  std::optional<std::string> owner;    // "UID:GID", or the owner's SID string
  Moment modified;
};
// On failure nullopt, with a sentence in `*error` naming `path`.
std::optional<SourceFacts> ReadSourceFacts(const std::string& path, std::string* error);

// Whether restored files are given their recorded owner: on POSIX systems
// when the tool runs as root, which alone may give files away.
bool MaySetOwner();

// The origin fields of a source, as name and text in the order they are
// written: a file at `source` (as given), or standard input when `source`
// is empty.  `packedAt` is the moment of packing.  On failure nullopt, with
// a sentence in `*error`.
using TextFields = std::vector<std::pair<std::string, std::string>>;
std::optional<TextFields> OriginFields(const std::string& source, const Moment& packedAt,
                                       std::string* error);

// Where and how `restore --to-origin` puts a package's raw file back.
struct OriginTarget {
  std::string path;
  OutputMetadata metadata;
};

// Reads the origin fields of the package `package` (its fields in
// `contents`).  The owner is taken only when `withOwner`.  A package without
// origin.path, or with an origin field that does not parse, gives nullopt
// with one sentence naming the package in `*error`.
std::optional<OriginTarget> ReadOriginTarget(const std::string& package,
                                             const PackageContents& contents, bool withOwner,
                                             std::string* error);

}  // namespace vypak::cli
