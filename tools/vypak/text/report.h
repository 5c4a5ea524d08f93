// Diagnostics: every failure reaches the user as one sentence on stderr
// that names the file and says what went wrong.  Names in a sentence are
// escaped (PathText, Escaped), so that each stays on one line.
#pragma once

#include <string>
#include <string_view>

#include "vypak.h"

namespace vypak::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;     // a check said no
inline constexpr int kExitError = 2;  // anything failed

// What a library status says about a file, as a phrase that follows
// "FILE: "; for the statuses that mean "cannot open" the phrase tells a file
// that does not exist apart.
std::string StatusPhrase(VyPakStatus status, const std::string& path);

// Prints "vypak: MESSAGE" on stderr and returns kExitError.
int Fail(std::string_view message);

// Prints "vypak: cannot write to standard output: REASON" (the reason from
// errno `error`, left out when 0) the first time it is called, nothing
// later, so that a failure seen by a subcommand and again at the end of the
// program is reported once; returns kExitError.
int FailStdout(int error);

// Prints "vypak: PATH: PHRASE (status N)[; HINT]", the path escaped as
// PathText escapes it, and returns kExitError.
int FailStatus(const std::string& path, VyPakStatus status, std::string_view hint = {});

}  // namespace vypak::cli
