// What a POSIX system tells about a file source.
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "store/origin.h"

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

}  // namespace vypak::cli
