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

// The caller's effective user and group as "UID:GID" (POSIX systems), the
// owner a new file of theirs gets; empty on Windows.
std::string CallerOwner();

// The permission bits a new file of the caller's gets (POSIX systems: 0666
// less the umask); std::nullopt on Windows.
std::optional<uint32_t> NewFileMode();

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
  // The owner the package records (POSIX UID:GID), taken into `metadata`
  // or not.
  std::optional<uint32_t> recordedUid, recordedGid;
};

// Reads the origin fields of the package `package` (its fields in
// `contents`).  The owner is taken only when `withOwner`.  A package without
// origin.path, with an origin.path that is relative or holds a "." or ".."
// component, or with an origin field that does not parse, gives nullopt
// with one sentence naming the package in `*error`.
std::optional<OriginTarget> ReadOriginTarget(const std::string& package,
                                             const PackageContents& contents, bool withOwner,
                                             std::string* error);

// Whether anyone but root and the caller may have written a package, by the
// rule by which a careful daemon refuses a configuration file: the file and
// every folder above it belong to root or to the caller, no one else may
// write the file, and no one else a folder unless it is sticky (others may
// then add names to it, but not take away or replace those of root and the
// caller).  Only a package no one else may have written is believed for
// set-ID bits and an owner.
struct PackageWriters {
  // The package with every link resolved, by which it is read from then
  // on: when no one else may write it, no one else can change what that
  // path leads to either.
  std::string path;
  // Empty when no one else may have written it; otherwise why someone may
  // have, as a phrase such as "user 65534 owns the package".
  std::string others;
};
// std::nullopt when the package's path cannot be resolved (the read of the
// package then says why).  On Windows, which restores neither set-ID bits
// nor owners, the path as given and no others.
std::optional<PackageWriters> ExaminePackageWriters(const std::string& package);

// The place `restore --to-origin` writes a raw file to: the recorded path,
// reached from the root folder down without following a link that anyone
// but root and the caller owns, at the file's own name too.  On POSIX
// systems the folder that holds it stays open, and everything later is done
// through it, so that whatever happens to the names on the way meanwhile,
// the file lands in the folder that was checked.  On Windows the path as
// every output takes it.
class OriginPlace {
 public:
  OriginPlace() = default;
  ~OriginPlace();
  OriginPlace(const OriginPlace&) = delete;
  OriginPlace& operator=(const OriginPlace&) = delete;

  // Reaches `path` (absolute, without "." or ".."); on failure false, with
  // one sentence in `*error` naming `package` (as it is to be shown) and
  // why, such as a link of another user's on the way.
  bool Reach(const std::string& path, const std::string& package, std::string* error);

  enum class Entry : uint8_t { kNone, kFile, kFolder, kOther };
  // What is at the place now; kOther for a link, a device, a pipe.
  Entry Found() const;
  // True when the entry there is the file at `path`, by identity.
  bool Holds(const std::string& path) const;
  // The permission bits of the regular file there, if there is one.
  std::optional<uint32_t> FileMode() const;
  // Creates `out` at the place (see TempOutput::Create); `shown` names it.
  bool CreateOutput(TempOutput& out, const std::string& shown, std::string* error) const;

 private:
  std::string where_;  // Windows: the path, where a link there leads
  std::string name_;   // POSIX: the name in folder_
  int folder_ = -1;    // POSIX: the folder that holds it
};

}  // namespace vypak::cli
