#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vypak::test {

#if defined(_WIN32)

int CallDenied(const std::string& path, Denial denial, const std::function<int()>& call) {
  // Another handle that shares nothing (or only reading) refuses the other
  // openers for access.  Unlike the read-only attribute, this also holds when
  // the tests run with administrator rights (or as root under Wine).
  const DWORD share = denial == Denial::kWrite ? FILE_SHARE_READ : 0;
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (holder == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
  const int result = call();
  CloseHandle(holder);
  return result;
}

#else

void ExitChild(int status) {
#if defined(VYPAK_COVERAGE_COUNTERS)
  // Each shared library writes its own counters when the process exits, so
  // the child exits in full, but drops the output it inherited unwritten:
  // the parent writes that.
  ::__fpurge(stdout);
  ::__fpurge(stderr);
  std::exit(status);
#else
  ::_exit(status);
#endif
}

int CallDenied(const std::string& path, Denial denial, const std::function<int()>& call) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
  ::chmod(path.c_str(), denial == Denial::kAll ? 0 : 0444);
  int result;
  if (::geteuid() != 0) {
    result = call();
  } else {
    const pid_t child = ::fork();
    if (child == 0) {
      // The unprivileged user of most systems.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ExitChild(255);
      ExitChild(call() & 0xff);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }
  ::chmod(path.c_str(), st.st_mode & 07777);
  return result;
}

#endif

}  // namespace vypak::test
