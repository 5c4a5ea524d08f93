#include "text/report.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "output/files.h"
#include "text/text.h"

namespace vypak::cli {

std::string StatusPhrase(VyPakStatus status, const std::string& path) {
  switch (status) {
    case VYPAK_OK: return "done";
    case VYPAK_FILE_ERROR:
    case VYPAK_OPEN_ERROR: {
      // A reason found for the path replaces the general phrase; an empty one falls through to it.
      if (std::string missing = MissingReason(path); !missing.empty()) return missing;
      return status == VYPAK_FILE_ERROR ? "cannot be opened, read or created"
                                        : "cannot be opened";
    }
    case VYPAK_OUT_OF_MEMORY: return "not enough memory";
    case VYPAK_INVALID_ARG: return "the library refused the request as invalid";
    case VYPAK_BUFFER_TOO_SMALL: return "the value changed size while it was being read";
    case VYPAK_DISK_FULL: return "no space left on the device";
    case VYPAK_ACCESS_ERROR: return "access denied";
    case VYPAK_NO_SUCH_FIELD: return "no field of that name";
    case VYPAK_INVALID_PACKAGE: return "not a package, or a damaged one";
    case VYPAK_TYPE_MISMATCH: return "the field has another type";
    // Covers statuses not named above; FailStatus still prints their number.
    default: return "unexpected status from the library";
  }
}

int Fail(std::string_view message) {
  // A string_view need not end in a null character, so the length is passed as the precision.
  std::fprintf(stderr, "vypak: %.*s\n", static_cast<int>(message.size()), message.data());
  return kExitError;
}

int FailStdout(int error) {
  // Kept across calls for the whole run, so only the first failure prints.
  static bool reported = false;
  if (reported) return kExitError;
  reported = true;
  return Fail(error == 0 ? std::string("cannot write to standard output")
                         : "cannot write to standard output: " + ErrnoText(error));
}

int FailStatus(const std::string& path, VyPakStatus status, std::string_view hint) {
  std::string message = PathText(path) + ": " + StatusPhrase(status, path) + " (status " +
                        std::to_string(status) + ")";
  if (!hint.empty()) {
    message += "; ";
    message += hint;
  }
  return Fail(message);
}

}  // namespace vypak::cli
