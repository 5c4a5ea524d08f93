// Paths of the subcommands that take many: on the command line, and from a
// file or standard input with --from, one a line or, with -0, each ended by
// a NUL byte, so that no list is too long for the command line and every
// name, a newline in it too, comes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "store/choice.h"

namespace vypak::cli {

struct PathArguments {
  std::vector<std::string> given;  // on the command line
  std::vector<std::string> from;   // --from FILE: at most one
  bool nul = false;                // -0
};

// Declares the positional NAME... (`help` says what they are), --from FILE
// and -0 on `cmd`.  Either paths or --from must be given.
void AddPathArguments(CLI::App* cmd, PathArguments& into, const std::string& name,
                      const std::string& help);

// Declares only --from FILE and -0, for a command whose positionals say
// more; `what` names what the list holds ("paths", "packages"), `when`
// starts the help of --from ("" or "With --to-origin: ").
void AddListOptions(CLI::App* cmd, PathArguments& into, const std::string& what,
                    const std::string& when);

// The paths of a list read whole: split at NUL bytes with `nul`, else at
// newlines, with a carriage return before a newline dropped (a list written
// on Windows); empty names are passed over.
std::vector<std::string> SplitPathList(std::string_view text, bool nul);

// The paths given, then those read from --from ("-": standard input).
// std::nullopt, having said why on stderr, when the list cannot be read,
// when -0 comes without --from, or when there is no path at all.
std::optional<std::vector<std::string>> GatherPaths(const PathArguments& arguments);

// Declares the conditions that choose packages: --where (repeated), --any,
// --older-than and --newer-than (see store/filter.h and store/age.h).
void AddChoiceOptions(CLI::App* cmd, ChoiceOptions& into);

// The last component of a path (after the last '/', or '\\' on Windows).
std::string BaseName(const std::string& path);

// For each folder among `paths` that holds folders and no file, says on
// stderr that -r walks them: without -r nothing in it is looked at.
void HintFoldersOnly(const std::vector<std::string>& paths);

}  // namespace vypak::cli
