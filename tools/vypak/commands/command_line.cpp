// What the subcommands share in declaring their options and help, and the
// paths of those that take many.
#include "commands/command_line.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

#include "commands/commands.h"
#include "output/files.h"
#include "text/report.h"

namespace vypak::cli {
namespace fs = std::filesystem;

// Each use of the option takes exactly one value, so a positional argument after it is not
// swallowed, while TakeAll lets the option be given again and collects the values in order.
CLI::Option* Repeated(CLI::App* app, const std::string& name, std::vector<std::string>& into,
                      const std::string& help, const std::string& typeName) {
  return app->add_option(name, into, help)
      ->type_name(typeName)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Both texts must end in their own newline, because the line for 130 is joined directly to the end
// of `statuses`.
std::string Footer(const std::string& examples, const std::string& statuses) {
  return "\nExamples:\n" + examples + "\nExit status:\n" + statuses +
         "  130  interrupted; no partial output is left\n";
}

// The empty filter makes get_subcommands return the declared subcommands; without an argument it
// would return those already parsed.
bool IsCommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->check_name(word)) return true;
  }
  return false;
}

void AddPathArguments(CLI::App* cmd, PathArguments& into, const std::string& name,
                      const std::string& help) {
  // Not marked as required, since the paths may come from --from alone; GatherPaths rejects a
  // command line that has neither.
  cmd->add_option(name, into.given, help);
  AddListOptions(cmd, into, "paths", "");
}

void AddListOptions(CLI::App* cmd, PathArguments& into, const std::string& what,
                    const std::string& when) {
  // The callbacks run during parsing, so `into` must outlive it. The vector stays empty unless
  // --from is given, which keeps a missing option distinct from an empty value.
  std::vector<std::string>& from = into.from;
  cmd->add_option_function<std::string>(
         "--from", [&from](const std::string& value) { from.assign(1, value); },
         when + (when.empty() ? "Read" : "read") + " more " + what +
             " from FILE ('-': standard input), one a line")
      ->type_name("FILE");
  cmd->add_flag("-0,--null", into.nul,
                "The " + what + " of --from end in NUL bytes, not newlines");
}

void AddChoiceOptions(CLI::App* cmd, ChoiceOptions& into) {
  Repeated(cmd, "--where", into.where,
           "Keep packages where NAME=VALUE, NAME!=VALUE, NAME~GLOB or NAME (it is there); all "
           "must hold",
           "CONDITION");
  cmd->add_flag("--any", into.any, "One --where condition holding is enough");
  // `given` refers to a vector inside `into`, not to a local of this lambda, so the stored
  // callback may use it after the lambda returns. The text is kept as typed.
  const auto age = [&](const std::string& name, std::vector<std::string>& given,
                       const std::string& help) {
    cmd->add_option_function<std::string>(
           name, [&given](const std::string& value) { given.assign(1, value); }, help)
        ->type_name("AGE");
  };
  age("--older-than", into.olderThan,
      "Keep packages packed before AGE (30d, 12h, 2026-12-01, 2026-12-01T08:00:00Z)");
  age("--newer-than", into.newerThan, "Keep packages packed at AGE or later");
}

// Empty names are dropped. Without `nul`, "a\r\n\nb" gives "a" and "b": the CR is trimmed, the
// blank line skipped, and the last name needs no newline.
std::vector<std::string> SplitPathList(std::string_view text, bool nul) {
  std::vector<std::string> paths;
  const char end = nul ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find(end, start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view name = text.substr(start, stop - start);
    // In a NUL-separated list a trailing CR is kept as part of the name.
    if (!nul && !name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!name.empty()) paths.emplace_back(name);
    start = stop + 1;
  }
  return paths;
}

namespace {

std::optional<std::string> ReadStandardInput() {
#if defined(_WIN32)
  // Text mode would translate line ends and take Ctrl-Z as the end of the input.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::string text;
  char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, n);
  // fread returns 0 both at the end and on an error; a list cut short by an error must not pass as
  // complete.
  if (std::ferror(stdin)) {
    Fail("standard input: cannot be read");
    return std::nullopt;
  }
  return text;
}

}  // namespace

// Gives the command line's paths first, then those of the list, duplicates included. nullopt means
// failure, while an empty vector is a valid result that leaves the caller nothing to do.
std::optional<std::vector<std::string>> GatherPaths(const PathArguments& arguments) {
  if (arguments.nul && arguments.from.empty()) {
    Fail("-0 says how the list of --from FILE is separated; give --from too");
    return std::nullopt;
  }
  std::vector<std::string> paths = arguments.given;
  if (!arguments.from.empty()) {
    const std::string& from = arguments.from.back();
    std::optional<std::string> text;
    if (from == "-") {
      text = ReadStandardInput();
    } else if (const std::optional<Bytes> bytes = ReadWholeFile(from)) {
      text.emplace(bytes->begin(), bytes->end());
    }
    if (!text) return std::nullopt;
    for (std::string& p : SplitPathList(*text, arguments.nul)) paths.push_back(std::move(p));
    if (paths.empty()) {
      // An empty list is no mistake: a search that found nothing.
      return paths;
    }
  }
  // Reached with no paths only when --from was not given.
  if (paths.empty()) {
    Fail("give at least one path, or --from FILE");
    return std::nullopt;
  }
  return paths;
}

// A path ending in a separator gives an empty name: "a/b" gives "b", but "a/b/" gives "".
std::string BaseName(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty folder gets no hint, as neither flag is set.
void HintFoldersOnly(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(ToPath(path), ec)) continue;
    bool folders = false;
    bool others = false;
    for (fs::directory_iterator it(ToPath(path), ec), end; !ec && it != end && !others;
         it.increment(ec)) {
      std::error_code typeError;
      // The entry's own type is read, so a link to a folder counts among the others, as does an
      // entry whose type cannot be read; either one suppresses the hint.
      const fs::file_status own = it->symlink_status(typeError);
      (fs::is_directory(own) ? folders : others) = true;
    }
    if (folders && !others) {
      // Puts results already printed ahead of the hint when both streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "vypak: %s: holds only folders; -r walks them\n",
                   PathText(path).c_str());
    }
  }
}

}  // namespace vypak::cli
