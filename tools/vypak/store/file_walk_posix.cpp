// Listing a folder on POSIX systems: the type of each entry comes from the
// listing itself (d_type), so a walk costs no look at each file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "output/files.h"
#include "store/file_walk.h"

namespace vypak::cli::detail {

namespace {

using Kind = WalkedFolder::Entry::Kind;

enum class Own { kFile, kFolder, kLink, kOther, kUnknown };

Own FromMode(mode_t mode) {
  if (S_ISREG(mode)) return Own::kFile;
  if (S_ISDIR(mode)) return Own::kFolder;
  if (S_ISLNK(mode)) return Own::kLink;
  return Own::kOther;
}

Own FromListing(const dirent& e) {
#if defined(DT_UNKNOWN)
  switch (e.d_type) {
    case DT_REG: return Own::kFile;
    case DT_DIR: return Own::kFolder;
    case DT_LNK: return Own::kLink;
    case DT_UNKNOWN: return Own::kUnknown;
    default: return Own::kOther;
  }
#else
  (void)e;
  return Own::kUnknown;
#endif
}

}  // namespace

void ListFolder(WalkedFolder& folder) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!folder.given) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(folder.path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link or a file now where a folder was listed: nothing to walk.
    if (!folder.given && (errno == ELOOP || errno == ENOTDIR)) return;
    folder.openError = std::error_code(errno, std::generic_category());
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    folder.openError = std::error_code(errno, std::generic_category());
    ::close(fd);
    return;
  }

  // The names are kept in one buffer until they are sorted, then joined
  // with the folder's path.
  std::string names;
  struct Found {
    size_t offset, size;
    Kind kind;
  };
  std::vector<Found> found;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) folder.readError = std::error_code(errno, std::generic_category());
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    Own own = FromListing(*e);
    struct stat st;
    if (own == Own::kUnknown) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
      own = FromMode(st.st_mode);
    }
    const size_t size = std::strlen(name);
    Kind kind;
    if (IsTempName(std::string_view(name, size))) {
      // A temporary output, file or private folder, for the caller to judge.
      if (own != Own::kFile && own != Own::kFolder) continue;
      kind = Kind::kTempOutput;
    } else if (own == Own::kFolder) {
      kind = Kind::kFolder;
    } else if (own == Own::kFile) {
      kind = Kind::kFile;
    } else if (own == Own::kLink && ::fstatat(fd, name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      // Only a link needs a look at what it names.
      kind = Kind::kFile;
    } else {
      continue;
    }
    found.push_back({names.size(), size, kind});
    names.append(name, size);
  }
  ::closedir(dir);

  const auto name = [&](const Found& f) { return std::string_view(names).substr(f.offset, f.size); };
  std::sort(found.begin(), found.end(),
            [&](const Found& a, const Found& b) { return name(a) < name(b); });
  // Joined as std::filesystem joins: no second slash after one that ends
  // the folder's path.
  const bool slash = !folder.path.empty() && folder.path.back() != '/';
  folder.entries.reserve(found.size());
  for (const Found& f : found) {
    std::string path;
    path.reserve(folder.path.size() + 1 + f.size);
    path += folder.path;
    if (slash) path += '/';
    path += name(f);
    folder.entries.push_back({f.kind, std::move(path), nullptr});
  }
}

}  // namespace vypak::cli::detail
