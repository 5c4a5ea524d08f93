// What a POSIX system tells about a file source, who may have written a
// package, and the walk to the place a restore to the origin writes.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#  include <sys/syscall.h>
#endif

#include "store/origin.h"
#include "text/text.h"

namespace vypak::cli {

std::optional<SourceFacts> ReadSourceFacts(const std::string& path, std::string* error) {
  struct stat st;
  // stat follows symbolic links, so for a link these are the facts of the file it points to.
  if (::stat(path.c_str(), &st) != 0) {
    *error = path + ": its mode, owner and time cannot be read: " + ErrnoText(errno);
    return std::nullopt;
  }
  SourceFacts facts;
  // The mask drops the file type bits: 0100644 becomes 0644.
  facts.mode = static_cast<uint32_t>(st.st_mode & 07777);
  facts.owner = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
#if defined(__APPLE__)
  facts.modified = {static_cast<int64_t>(st.st_mtimespec.tv_sec),
                    static_cast<uint32_t>(st.st_mtimespec.tv_nsec)};
#else
  facts.modified = {static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<uint32_t>(st.st_mtim.tv_nsec)};
#endif
  return facts;
}

// The effective user decides, not the real one, as it is the one whose rights the system checks.
bool MaySetOwner() { return ::geteuid() == 0; }

std::string CallerOwner() {
  return std::to_string(::geteuid()) + ":" + std::to_string(::getegid());
}

std::optional<uint32_t> NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<uint32_t>(0666 & ~mask);
}

namespace {

// Root and the caller: whose files and links are believed.
bool Trusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The components of `path`, empty ones (of repeated slashes) left out.
std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> components;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (i > start) components.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return components;
}

void Close(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Opens the folder `path` (absolute) for reading where no component of it is
// a link, through openat2 and RESOLVE_NO_SYMLINKS; -1 when the kernel has no
// openat2 (ENOSYS) or refuses (ELOOP: a link on the way; or any other
// failure), and the walk one component at a time then says why.
int OpenFolderWithoutLinks(const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2)
  struct {
    uint64_t flags, mode, resolve;
  } how = {O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, 0x04 /* RESOLVE_NO_SYMLINKS */};
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

struct LinkFacts {
  bool isLink = false;
  bool isFolder = false;  // when it is no link
  uid_t owner = 0;
  std::string target;
};

// The link `name` in `folder`: its owner and its target, read from one and
// the same link, so that a link swapped for another meanwhile is never
// followed under the first one's owner.  False with errno on failure.
bool ReadLinkAt(int folder, const std::string& name, LinkFacts* link) {
  char target[PATH_MAX + 1];
  struct stat st;
  ssize_t n = -1;
#if defined(__linux__)
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = ::fstat(fd, &st) == 0;
  if (read && S_ISLNK(st.st_mode)) {
    n = ::readlinkat(fd, "", target, PATH_MAX);
    read = n >= 0;
  }
  const int failure = errno;
  ::close(fd);
  errno = failure;
  if (!read) return false;
#else
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    n = ::readlinkat(folder, name.c_str(), target, PATH_MAX);
    struct stat again;
    if (n < 0) return false;
    // Read between two looks at one link, of the same owner.
    if (::fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (again.st_ino != st.st_ino || again.st_dev != st.st_dev || again.st_uid != st.st_uid) {
      errno = EAGAIN;
      return false;
    }
  }
#endif
  link->isLink = S_ISLNK(st.st_mode);
  link->isFolder = S_ISDIR(st.st_mode);
  link->owner = st.st_uid;
  if (link->isLink) link->target.assign(target, static_cast<size_t>(n));
  return true;
}

// Why a walk stopped.
struct WalkFailure {
  enum class Kind : uint8_t { kNone, kLink, kMissing, kNotFolder, kLoop, kSystem };
  Kind kind = Kind::kNone;
  std::string at;  // the path where it stopped
  uid_t owner = 0;  // of the link, for kLink
  int error = 0;    // for kSystem
};

constexpr int kMaxLinks = 40;

// How the folders on the way are opened: on Linux as paths only, which
// needs no read permission on them (a folder of mode 0711 is passed as a
// path lookup passes it); the folder reached is opened for reading at the
// end.
#if defined(O_PATH)
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A walk down folders from the root, held as a descriptor of the folder it
// has reached.
class Walk {
 public:
  ~Walk() { Close(&fd_); }

  bool StartAtRoot(WalkFailure* failure) {
    Close(&fd_);
    fd_ = ::open("/", kStepFlags);
    where_.assign(1, '/');
    return fd_ >= 0 || System("/", errno, failure);
  }

  void StartAt(int fd, const std::string& where) {
    Close(&fd_);
    fd_ = fd;
    where_ = where;
  }

  // Goes down `components`, one folder at a time, without following a link
  // unless root or the caller owns it; the targets of the links followed
  // may hold "." and "..".
  bool Down(std::deque<std::string> components, WalkFailure* failure) {
    while (!components.empty()) {
      const std::string component = components.front();
      components.pop_front();
      if (component == ".") continue;
      if (component == "..") {
        if (!Enter("..", ParentOf(where_), failure)) return false;
        continue;
      }
      const int next = ::openat(fd_, component.c_str(), kStepFlags | O_NOFOLLOW);
      if (next >= 0) {
        StartAt(next, Join(where_, component));
        continue;
      }
      const int error = errno;
      const std::string at = Join(where_, component);
      // A denial is the folder's, which may not be searched.
      if (error == EACCES) return Stop(where_, error, failure);
      if (error != ELOOP && error != ENOTDIR) return Stop(at, error, failure);
      // A link, or a file that is no folder.
      LinkFacts link;
      if (!ReadLinkAt(fd_, component, &link)) return System(at, errno, failure);
      if (!link.isLink) {
        if (!link.isFolder) return Stop(at, ENOTDIR, failure);
        if (++hops_ > kMaxLinks) return Stop(at, ELOOP, failure);
        components.push_front(component);  // a link a moment ago: look again
        continue;
      }
      std::deque<std::string> through;
      if (!Follow(at, link, &through, failure)) return false;
      components.insert(components.begin(), through.begin(), through.end());
    }
    return true;
  }

  // Checks the link at `at` and gives the components it leads through;
  // from an absolute target the walk starts again at the root.
  bool Follow(const std::string& at, const LinkFacts& link, std::deque<std::string>* components,
              WalkFailure* failure) {
    if (!Trusted(link.owner)) {
      failure->kind = WalkFailure::Kind::kLink;
      failure->at = at;
      failure->owner = link.owner;
      return false;
    }
    if (++hops_ > kMaxLinks) return Stop(at, ELOOP, failure);
    if (!link.target.empty() && link.target[0] == '/' && !StartAtRoot(failure)) return false;
    *components = Components(link.target);
    return true;
  }

  int fd() const { return fd_; }
  const std::string& where() const { return where_; }

 private:
  bool Enter(const char* name, const std::string& where, WalkFailure* failure) {
    const int next = ::openat(fd_, name, kStepFlags);
    if (next < 0) return System(where, errno, failure);
    StartAt(next, where);
    return true;
  }

  static bool Stop(const std::string& at, int error, WalkFailure* failure) {
    failure->at = at;
    switch (error) {
      case ENOENT: failure->kind = WalkFailure::Kind::kMissing; break;
      case ENOTDIR: failure->kind = WalkFailure::Kind::kNotFolder; break;
      case ELOOP: failure->kind = WalkFailure::Kind::kLoop; break;
      default: return System(at, error, failure);
    }
    return false;
  }

  static bool System(const std::string& at, int error, WalkFailure* failure) {
    failure->kind = WalkFailure::Kind::kSystem;
    failure->at = at;
    failure->error = error;
    return false;
  }

  int fd_ = -1;
  std::string where_;
  int hops_ = 0;
};

}  // namespace

std::optional<PackageWriters> ExaminePackageWriters(const std::string& package) {
  char* real = ::realpath(package.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  PackageWriters writers;
  writers.path = real;
  std::free(real);
  struct stat st;
  if (::stat(writers.path.c_str(), &st) != 0) return std::nullopt;
  if (!Trusted(st.st_uid)) {
    writers.others = "user " + std::to_string(st.st_uid) + " owns the package";
    return writers;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    writers.others = "its mode " + Mode(st.st_mode) + " lets others write the package";
    return writers;
  }
  std::string folder = writers.path;
  do {
    folder = ParentOf(folder);
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    if (!Trusted(st.st_uid)) {
      writers.others = "user " + std::to_string(st.st_uid) + " owns its folder " + PathText(folder);
      return writers;
    }
    // A sticky folder lets others add names, but not take away or replace
    // those of root and the caller.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      writers.others = "its folder " + PathText(folder) + " (mode " + Mode(st.st_mode) +
                       ") lets others replace the package";
      return writers;
    }
  } while (folder != "/");
  return writers;
}

OriginPlace::~OriginPlace() { Close(&folder_); }

bool OriginPlace::Reach(const std::string& path, const std::string& package, std::string* error) {
  Close(&folder_);
  const std::string folder = ParentOf(path);
  std::string name = path.substr(path.rfind('/') + 1);
  Walk walk;
  WalkFailure failure;
  bool reached = true;
  if (const int fd = OpenFolderWithoutLinks(folder); fd >= 0) {
    walk.StartAt(fd, folder);
  } else {
    reached = walk.StartAtRoot(&failure) && walk.Down(Components(folder), &failure);
  }
  // The file's own name: a link there is followed by the same rule.
  for (int looks = 0; reached; ++looks) {
    if (looks > kMaxLinks) {
      reached = false;
      failure.kind = WalkFailure::Kind::kLoop;
      failure.at = Join(walk.where(), name);
      break;
    }
    struct stat st;
    if (::fstatat(walk.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) break;  // a new file
      reached = false;
      failure.kind = WalkFailure::Kind::kSystem;
      failure.at = errno == EACCES ? walk.where() : Join(walk.where(), name);
      failure.error = errno;
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    const std::string at = Join(walk.where(), name);
    LinkFacts link;
    std::deque<std::string> components;
    if (!ReadLinkAt(walk.fd(), name, &link)) {
      reached = false;
      failure.kind = WalkFailure::Kind::kSystem;
      failure.at = at;
      failure.error = errno;
      break;
    }
    if (!link.isLink) continue;  // replaced meanwhile: look again
    reached = walk.Follow(at, link, &components, &failure);
    if (!reached) break;
    if (components.empty() || components.back() == "." || components.back() == "..") {
      reached = false;
      failure.kind = WalkFailure::Kind::kSystem;
      failure.at = at;
      failure.error = EISDIR;
      break;
    }
    name = components.back();
    components.pop_back();
    reached = walk.Down(std::move(components), &failure);
  }
  if (reached) {
    folder_ = ::openat(walk.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ >= 0) {
      name_ = name;
      return true;
    }
    failure.kind = WalkFailure::Kind::kSystem;
    failure.at = walk.where();
    failure.error = errno;
  }
  const std::string shown = PathText(path);
  const std::string at = PathText(failure.at);
  switch (failure.kind) {
    case WalkFailure::Kind::kLink:
      *error = package + ": its origin.path " + shown +
               (failure.at == path ? " is" : " leads through " + at + ",") + " a link of user " +
               std::to_string(failure.owner) +
               ", and a restore to the origin follows only links of root's or the caller's own; "
               "nothing was restored";
      break;
    case WalkFailure::Kind::kMissing:
      *error = shown + ": cannot be created: its folder " + PathText(folder) +
               " does not exist (restoring " + package + ")";
      break;
    case WalkFailure::Kind::kNotFolder:
      *error = package + ": its origin.path " + shown + " cannot be reached: " + at +
               " is not a folder";
      break;
    case WalkFailure::Kind::kLoop:
      *error = package + ": its origin.path " + shown + " cannot be reached: " + at +
               ": too many levels of symbolic links";
      break;
    case WalkFailure::Kind::kSystem:
    case WalkFailure::Kind::kNone:
      *error = package + ": its origin.path " + shown + " cannot be reached: " + at + ": " +
               (failure.error == EISDIR ? std::string("is a link to a folder")
                                        : ErrnoText(failure.error));
      break;
  }
  return false;
}

OriginPlace::Entry OriginPlace::Found() const {
  struct stat st;
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::kNone;
  if (S_ISREG(st.st_mode)) return Entry::kFile;
  if (S_ISDIR(st.st_mode)) return Entry::kFolder;
  return Entry::kOther;
}

bool OriginPlace::Holds(const std::string& path) const {
  struct stat here, other;
  return ::fstatat(folder_, name_.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::stat(path.c_str(), &other) == 0 && here.st_dev == other.st_dev &&
         here.st_ino == other.st_ino;
}

std::optional<uint32_t> OriginPlace::FileMode() const {
  struct stat st;
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(st.st_mode & 07777);
}

bool OriginPlace::CreateOutput(TempOutput& out, const std::string& shown,
                               std::string* error) const {
  return out.CreateIn(folder_, name_, shown, error);
}

}  // namespace vypak::cli
