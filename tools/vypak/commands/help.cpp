// vypak help: the help of vypak or of one subcommand, as --help shows it.
#include <cstdio>
#include <memory>
#include <string>

#include "commands/commands.h"
#include "text/report.h"

namespace vypak::cli {

// Answers from the parsed command tree itself: no word prints the whole program's help, a
// subcommand's name prints that subcommand's, and another word is an error.
void AddHelpCommand(CLI::App& app, int& status) {
  // The parser fills this string after this function has returned, so the callback holds a share
  // of it by value.
  auto topic = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("help", "Show the help of vypak or of one subcommand");
  cmd->add_option("SUBCOMMAND", *topic, "The subcommand");
  cmd->callback([&app, &status, topic] {
    if (topic->empty()) {
      std::fputs(app.get_formatter()->make_help(&app, "vypak", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      status = kExitOk;
    } else if (const CLI::App* sub = IsCommand(app, *topic) ? app.get_subcommand(*topic) : nullptr) {
      std::fputs(sub->help("vypak").c_str(), stdout);
      status = kExitOk;
    } else {
      status = Fail("\"" + *topic + "\" is not a vypak command\nRun 'vypak help' for the list.");
    }
  });
}

}  // namespace vypak::cli
