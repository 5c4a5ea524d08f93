// Paths as the tool holds them: narrow strings in the process's code page,
// the form the library takes (UTF-8 on Windows, through the tool's
// manifest).  std::filesystem's own narrow conversion on Windows ignores that
// code page, so every path goes to and from std::filesystem through these.
#pragma once

#include <filesystem>
#include <string>

namespace vypak::cli {

std::filesystem::path ToPath(const std::string& path);
std::string FromPath(const std::filesystem::path& path);

}  // namespace vypak::cli
