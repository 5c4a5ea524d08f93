// What Windows tells about a file source.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "store/origin.h"

namespace vypak::cli {
namespace {

// The owner's SID string, or nullopt when it cannot be read.
std::optional<std::string> OwnerSid(const std::wstring& path) {
  // `owner` will point into the memory of `descriptor`, so the descriptor may be freed only after
  // the SID has been turned into text.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  LPSTR sid = nullptr;
  if (owner != nullptr && ConvertSidToStringSidA(owner, &sid)) {
    // The assignment copies the characters, which lets the system's buffer be freed right after.
    text = sid;
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return text;
}

}  // namespace

std::optional<SourceFacts> ReadSourceFacts(const std::string& path, std::string* error) {
  const std::wstring wide = ToPath(path).native();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    // Taken before the message is built, since later calls may overwrite the thread's last error.
    const DWORD failure = GetLastError();
    *error = path + ": its attributes and time cannot be read: " +
             (failure == ERROR_ACCESS_DENIED ? std::string("access denied")
                                             : "the system reported error " +
                                                   std::to_string(failure));
    return std::nullopt;
  }
  SourceFacts facts;
  facts.attributes = data.dwFileAttributes;
  // An owner that cannot be read is no failure: the field stays empty and the other facts are
  // still returned.
  facts.owner = OwnerSid(wide);
  // 100-nanosecond steps since 1601-01-01.
  constexpr int64_t kEpochDifference = 11644473600;
  const uint64_t steps = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  // Ten million steps make a second, so 116444736000000000 steps give 11644473600 seconds, and 0
  // after the subtraction. The cast comes first so that times before 1970 turn negative instead of
  // wrapping around.
  facts.modified.seconds = static_cast<int64_t>(steps / 10000000u) - kEpochDifference;
  // The remainder is below ten million, so times 100 it stays under a second and fits 32 bits.
  facts.modified.nanoseconds = static_cast<uint32_t>(steps % 10000000u) * 100;
  return facts;
}

// Owners are SIDs here, and UID:GID is all a restore would set.
bool MaySetOwner() { return false; }

std::string CallerOwner() { return {}; }

std::optional<uint32_t> NewFileMode() { return std::nullopt; }

// No set-ID bits and no owners are restored here, so no one else's writing
// changes what a restore believes.
std::optional<PackageWriters> ExaminePackageWriters(const std::string& package) {
  return PackageWriters{package, {}};
}

// Links at the destination are followed by the rules of every output.
OriginPlace::~OriginPlace() = default;

bool OriginPlace::Reach(const std::string& path, const std::string& package, std::string* error) {
  if (FolderMissing(path)) {
    *error = PathText(path) + ": cannot be created: its folder " +
             PathText(FromPath(ToPath(path).parent_path())) + " does not exist (restoring " +
             package + ")";
    return false;
  }
  const std::optional<std::string> target = OutputTarget(path, error);
  if (!target) return false;
  where_ = *target;
  return true;
}

OriginPlace::Entry OriginPlace::Found() const {
  if (!Exists(where_)) return Entry::kNone;
  if (IsDirectory(where_)) return Entry::kFolder;
  return IsSpecialFile(where_) ? Entry::kOther : Entry::kFile;
}

bool OriginPlace::Holds(const std::string& path) const { return SameFile(where_, path); }

std::optional<uint32_t> OriginPlace::FileMode() const { return std::nullopt; }

bool OriginPlace::CreateOutput(TempOutput& out, const std::string&, std::string* error) const {
  return out.Create(where_, 0, error);
}

}  // namespace vypak::cli
