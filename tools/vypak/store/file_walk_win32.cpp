// Listing a folder on Windows, through std::filesystem, whose listing
// carries each entry's own type.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "output/files.h"
#include "store/file_walk.h"

namespace vypak::cli::detail {
namespace fs = std::filesystem;

void ListFolder(WalkedFolder& folder) {
  using Kind = WalkedFolder::Entry::Kind;
  std::error_code ec;
  fs::directory_iterator it(ToPath(folder.path), ec);
  if (ec) {
    folder.openError = ec;
    return;
  }
  std::vector<std::pair<fs::path, Kind>> found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // The entry's own type: a link to a folder is not a folder here.
    std::error_code typeError;
    const fs::file_status own = it->symlink_status(typeError);
    if (typeError) continue;
    Kind kind;
    if (IsTempName(FromPath(it->path().filename()))) {
      // A temporary output, file or private folder, for the caller to judge.
      if (!fs::is_regular_file(own) && !fs::is_directory(own)) continue;
      kind = Kind::kTempOutput;
    } else if (fs::is_directory(own)) {
      kind = Kind::kFolder;
    } else if (fs::is_regular_file(own) ||
               (fs::is_symlink(own) && it->is_regular_file(typeError))) {
      // Only a link needs a look at what it names.
      kind = Kind::kFile;
    } else {
      continue;
    }
    found.emplace_back(it->path(), kind);
  }
  if (ec) folder.readError = ec;
  // Names in the order of their UTF-16 units, as paths compare here.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.filename().native() < b.first.filename().native();
  });
  folder.entries.reserve(found.size());
  for (auto& [path, kind] : found) folder.entries.push_back({kind, FromPath(path), nullptr});
}

}  // namespace vypak::cli::detail
