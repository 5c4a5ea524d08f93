// What the subcommands share in declaring their options and help.
#include "commands/commands.h"

namespace vypak::cli {

CLI::Option* Repeated(CLI::App* app, const std::string& name, std::vector<std::string>& into,
                      const std::string& help, const std::string& typeName) {
  return app->add_option(name, into, help)
      ->type_name(typeName)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

std::string Footer(const std::string& examples, const std::string& statuses) {
  return "\nExamples:\n" + examples + "\nExit status:\n" + statuses +
         "  130  interrupted; no partial output is left\n";
}

bool IsCommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->check_name(word)) return true;
  }
  return false;
}

}  // namespace vypak::cli
