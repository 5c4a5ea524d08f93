// vypak: packages a file with named, typed fields, shows and changes the
// fields, restores the file, and lists and verifies stores of packages,
// through the library's public interface.
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "output/files.h"
#include "text/report.h"

using namespace vypak::cli;

namespace {

// A word the parser could not place, when it looks like an option: named in
// the message, which would otherwise be about what went missing because of
// it (a missing argument, a missing subcommand).  -1 when there is none.
int FailUnknownOption(const CLI::App& top) {
  const std::vector<CLI::App*> used = top.get_subcommands();
  // The words before the subcommand first, then the subcommand's own.
  const CLI::App* where = &top;
  std::vector<std::string> left = top.remaining();
  if (left.empty() && !used.empty()) {
    where = used.front();
    left = where->remaining();
  }
  if (left.empty() || left.front().size() < 2 || left.front()[0] != '-') return -1;
  const std::string& word = left.front();
  const std::string command = where == &top ? "vypak" : "vypak " + where->get_name();
  std::string message = word + ": not an option of '" + command + "'";
  // A subcommand's file names may begin with a dash.
  if (where != &top) {
    message += "; a file name that begins with a dash goes after --, as in '" + command +
               " -- " + word + "'";
  }
  return Fail(message + "\nRun '" + command + " --help' for more information.");
}

int Run(int argc, char** argv) {
  CLI::App app{"Keeps a set-aside file with named, typed fields in one package file.", "vypak"};
  app.footer(Footer(
      "  vypak pack report.pdf report.vypak --text origin=mail-gateway\n"
      "  vypak list -r store/ --field origin\n"
      "  vypak verify store/*.vypak\n"
      "  vypak restore report.vypak - | sha256sum\n"
      "  vypak help list\n",
      "  0    success\n"
      "  1    check: not a package; verify: a package damaged or not matching its digest;\n"
      "       list: a damaged package\n"
      "  2    an error (bad arguments, a file that cannot be read or written, a damaged package)\n"));
  app.set_version_flag("--version", "vypak " VYPAK_TOOL_VERSION);
  app.require_subcommand(1);
  // A mistake in a subcommand's arguments points to that subcommand's help.
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    const std::vector<CLI::App*> used = top->get_subcommands();
    const std::string helpOf = used.empty() ? "vypak" : "vypak " + used.front()->get_name();
    return "vypak: " + std::string(e.what()) + "\nRun '" + helpOf + " --help' for more information.\n";
  });

  // The subcommands, in the order the help lists them; the one named on the
  // command line runs inside app.parse and sets the status.
  int status = kExitError;
  AddPackCommand(app, status);
  AddInfoCommand(app, status);
  AddGetCommand(app, status);
  AddSetCommand(app, status);
  AddRestoreCommand(app, status);
  AddCheckCommand(app, status);
  AddListCommand(app, status);
  AddVerifyCommand(app, status);
  AddPruneCommand(app, status);
  AddHelpCommand(app, status);

  // A word that names no subcommand would otherwise be reported as a missing
  // subcommand.
  if (argc > 1 && argv[1][0] != '-' && !IsCommand(app, argv[1])) {
    return Fail(std::string("\"") + argv[1] +
                "\" is not a vypak command\nRun 'vypak --help' for more information.");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      if (const int failed = FailUnknownOption(app); failed >= 0) return failed;
    }
    // Help and version give 0; every parse error gives the error status.
    return app.exit(e) == 0 ? kExitOk : kExitError;
  }
  // Output still buffered is written now; a subcommand that found writing
  // failing has said so already, and FailStdout says it once.
  if (std::fflush(stdout) != 0) return FailStdout(errno);
  if (std::ferror(stdout)) return FailStdout(0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  InstallInterruptHandlers();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
