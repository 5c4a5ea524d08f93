/*
 * Converts paths between narrow strings and std::filesystem::path. On Windows both directions go
 * through the process's active code page, calling the system once for the length and once to fill
 * the buffer; elsewhere the string is handed over directly.
 */
#include "native_path.h"

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace vypak::cli {

#if defined(_WIN32)

std::filesystem::path ToPath(const std::string& path) {
  // The system call treats a length of zero as an error, so an empty path is answered here.
  if (path.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  return std::filesystem::path(wide);
}

std::string FromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), n,
                      nullptr, nullptr);
  return narrow;
}

#else

std::filesystem::path ToPath(const std::string& path) { return std::filesystem::path(path); }
std::string FromPath(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace vypak::cli
