// The subcommands, one file each.  Each Add function declares its
// subcommand on `app` with the subcommand's arguments, options and help;
// when the command line names it, the subcommand runs once the whole line is
// parsed, prints its results on stdout and any diagnostic on stderr, and
// leaves the process's exit status in `status`.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vypak::cli {

void AddPackCommand(CLI::App& app, int& status);
void AddInfoCommand(CLI::App& app, int& status);
void AddGetCommand(CLI::App& app, int& status);
void AddSetCommand(CLI::App& app, int& status);
void AddRestoreCommand(CLI::App& app, int& status);
void AddCheckCommand(CLI::App& app, int& status);
void AddListCommand(CLI::App& app, int& status);
void AddVerifyCommand(CLI::App& app, int& status);
void AddPruneCommand(CLI::App& app, int& status);
// `vypak help [SUBCOMMAND]`: the help of `app` or of one of its subcommands.
void AddHelpCommand(CLI::App& app, int& status);

// What the subcommands share in declaring themselves (command_line.cpp).

// The text field in which `pack` records the raw file's SHA-256, and which
// `verify` checks, unless another name is given.
inline constexpr const char* kDigestField = "sha256";

// One value per occurrence, repeatable: "--text a=1 --text b=2".
CLI::Option* Repeated(CLI::App* app, const std::string& name, std::vector<std::string>& into,
                      const std::string& help, const std::string& typeName);

// The end of every help text: examples, then the exit statuses.
std::string Footer(const std::string& examples, const std::string& statuses);

// The exit statuses of the subcommands that answer no question.
inline constexpr const char* kPlainStatuses =
    "  0    success\n"
    "  2    an error (bad arguments, a file that cannot be read or written, a damaged package)\n";

// A subcommand added by AddCommand and the options its arguments fill.
template <typename Options>
struct Command {
  CLI::App* app;
  Options& options;
};

// Adds the subcommand `name` to `app` with a new, default `Options`, to
// which the caller binds the subcommand's arguments and options; when the
// command line names the subcommand, `run` runs with them once the line is
// parsed and its result goes to `status`.
template <typename Options>
Command<Options> AddCommand(CLI::App& app, int& status, const std::string& name,
                            const std::string& description, int (*run)(const Options&)) {
  auto options = std::make_shared<Options>();
  CLI::App* sub = app.add_subcommand(name, description);
  sub->callback([options, run, &status] { status = run(*options); });
  return {sub, *options};
}

// True when `word` names one of the subcommands of `app`.
bool IsCommand(const CLI::App& app, const std::string& word);

}  // namespace vypak::cli
