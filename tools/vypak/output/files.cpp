#include "output/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace fs = std::filesystem;

bool TempOutput::Create(const std::string& destination, size_t maxPath, std::string* error) {
  Discard();
  destination_ = destination;
  if (IsSpecialFile(destination)) {
    direct_ = true;
    temp_ = destination;
    return true;
  }
  std::string path = detail::TempTemplate(destination, maxPath);
  if (path.empty()) {
    *error = PathText(destination) + ": the path is too long for a temporary file beside it";
    return false;
  }
  return CreateTemp(std::move(path), error);
}

TempOutput::Outcome TempOutput::Commit(bool replace, std::string* error) {
  if (direct_) {
    Discard();
    return Outcome::kDone;
  }
  return CommitTemp(replace, error);
}

void TempOutput::Discard() {
  if (direct_) {
    direct_ = false;
    temp_.clear();
  }
  if (!temp_.empty()) RemoveTemp();
}

int CommitOutput(TempOutput& out, bool replace, const std::string& shown, std::string_view work) {
  TakeInterrupt();
  std::string error;
  switch (out.Commit(replace, &error)) {
    case TempOutput::Outcome::kDone: return kExitOk;
    case TempOutput::Outcome::kExists:
      return Fail(PathText(shown) + ": appeared while " + std::string(work) +
                  ", and was left as it is (--force replaces it)");
    case TempOutput::Outcome::kFailed: break;
  }
  return Fail(error);
}

namespace {

// The largest file a value can hold.
constexpr uint64_t kMaxStored = 0xFFFFFFFFu;

}  // namespace

bool Exists(const std::string& path) {
  // A link to nothing is there too: the output would replace it.
  std::error_code ec;
  return fs::exists(fs::symlink_status(ToPath(path), ec));
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(ToPath(path), ec);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(ToPath(a), ToPath(b), ec);
}

bool FolderMissing(const std::string& path) {
  const fs::path parent = ToPath(path).parent_path();
  std::error_code ec;
  return !parent.empty() && !fs::exists(parent, ec);
}

std::optional<std::string> OutputTarget(const std::string& path, std::string* error) {
  std::error_code ec;
  fs::path p = ToPath(path);
  // Each link is checked as it is followed, and the path handed back is the
  // one the checks looked at: resolving `path` again afterwards would follow
  // whatever link another user has put there meanwhile.
  for (int hops = 0; hops < 40; ++hops) {
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    if (!LinkMayBeFollowed(FromPath(p))) {
      *error = PathText(path) + ": is a link" + (hops > 0 ? " to a link" : "") +
               " that another user owns in a folder others may write, and is not followed "
               "(remove it, or write elsewhere)";
      return std::nullopt;
    }
    // A link to nothing is replaced itself.
    if (!fs::exists(p, ec)) break;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return FromPath(p);
}

bool IsSpecialFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(ToPath(path), ec);
  return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case EACCES:
    case EPERM:
    case EROFS: return "access denied";
    case ENOSPC: return "no space left on the device";
    case ELOOP: return "too many levels of symbolic links";
    default: break;
  }
  // The system's text, in the lower case of the tool's own sentences.
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string MissingReason(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(ToPath(path), ec);
  if (ec) {
    // The system's own codes (Windows) map to the portable ones where they
    // have one.
    const std::error_condition condition = ec.default_error_condition();
    if (condition.category() == std::generic_category()) return ErrnoText(condition.value());
    return ec.message();
  }
  return fs::exists(st) ? std::string() : std::string("no such file");
}

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  if (IsDirectory(path)) {
    Fail(PathText(path) + ": is a directory");
    return std::nullopt;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    Fail(PathText(path) + ": cannot be opened: " + ErrnoText(errno));
    return std::nullopt;
  }
  Bytes data;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (data.size() + n > kMaxStored) {
      Fail(PathText(path) + ": too large: a value holds less than 4 GiB");
      return std::nullopt;
    }
    data.insert(data.end(), chunk, chunk + n);
  }
  if (std::ferror(file.get())) {
    Fail(PathText(path) + ": cannot be read: " + ErrnoText(errno));
    return std::nullopt;
  }
  return data;
}

bool IsTempName(std::string_view name) {
  const size_t marker = name.rfind(kTempMarker);
  return name.size() > 1 && name[0] == '.' && marker != std::string_view::npos && marker > 1 &&
         name.size() - marker - kTempMarker.size() == 6;
}

namespace detail {

std::string TempTemplate(const std::string& destination, size_t maxPath) {
  // Split by hand: the path's bytes stay exactly as given.
#if defined(_WIN32)
  const size_t slash = destination.find_last_of("/\\:");
#else
  const size_t slash = destination.rfind('/');
#endif
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = destination.substr(0, nameStart);
  std::string name = destination.substr(nameStart);
  const size_t fixed = folder.size() + 1 + kTempMarker.size() + 6;
  if (maxPath != 0) {
    // The NAME part only makes the temporary file easy to recognise; it is
    // shortened rather than let the path grow past what the library takes.
    if (fixed + 1 > maxPath) return {};
    if (fixed + name.size() > maxPath) name.resize(maxPath - fixed);
  }
  return folder + "." + name + std::string(kTempMarker) + "XXXXXX";
}

}  // namespace detail
}  // namespace vypak::cli
