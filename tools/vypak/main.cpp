// vypak: packages a file with named, typed fields, shows and changes the
// fields, and restores the file, through the library's public interface.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "files.h"
#include "report.h"

using namespace vypak::cli;

namespace {

// One value per occurrence, repeatable: "--text a=1 --text b=2".
CLI::Option* Repeated(CLI::App* app, const std::string& name, std::vector<std::string>& into,
                      const std::string& help, const std::string& typeName) {
  return app->add_option(name, into, help)
      ->type_name(typeName)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

int Run(int argc, char** argv) {
  CLI::App app{"Keeps a set-aside file with named, typed fields in one package file.", "vypak"};
  app.set_version_flag("--version", "vypak " VYPAK_TOOL_VERSION);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "vypak: " + std::string(e.what()) + "\nRun 'vypak --help' for more information.\n";
  });

  PackOptions pack;
  CLI::App* packCmd = app.add_subcommand("pack", "Package a file, with the fields given");
  packCmd->add_option("SOURCE", pack.source, "The file to package")->required();
  packCmd->add_option("PACKAGE", pack.package, "The package to write")->required();
  Repeated(packCmd, "--text", pack.texts, "A text field (type 1)", "NAME=VALUE");
  Repeated(packCmd, "--field", pack.fields, "A field of any type, value in hex", "NAME:TYPE=HEX");
  Repeated(packCmd, "--field-file", pack.fieldFiles, "A field whose value is a file's bytes",
           "NAME:TYPE=PATH");
  packCmd->add_flag("--force", pack.force, "Replace an existing PACKAGE");

  InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "Show a package's raw file size and fields");
  infoCmd->add_option("PACKAGE", info.package, "The package")->required();
  infoCmd->add_flag("--json", info.json, "One JSON document, with every value whole");

  GetOptions get;
  CLI::App* getCmd = app.add_subcommand("get", "Write one field's value, byte for byte");
  getCmd->add_option("PACKAGE", get.package, "The package")->required();
  getCmd->add_option("NAME", get.name, "The field's name")->required();
  getCmd->add_option("--type", get.type, "The type expected (default: the field's own)")
      ->type_name("N");
  getCmd->add_option("-o,--output", get.output, "Write to FILE instead of stdout")
      ->type_name("FILE");
  getCmd->add_flag("--force", get.force, "Replace an existing FILE");

  SetOptions set;
  CLI::App* setCmd = app.add_subcommand("set", "Set one field and save the package");
  setCmd->add_option("PACKAGE", set.package, "The package")->required();
  setCmd->add_option("NAME", set.name, "The field's name")->required();
  Repeated(setCmd, "--text", set.text, "The value, as text", "VALUE");
  Repeated(setCmd, "--hex", set.hex, "The value, in hex", "HEX");
  Repeated(setCmd, "--file", set.file, "The value, a file's bytes", "PATH");
  setCmd->add_option("--type", set.type,
                     "The field's type (default: the existing field's; new fields: 1 for "
                     "--text, 0 otherwise)")
      ->type_name("N");

  RestoreOptions restore;
  CLI::App* restoreCmd = app.add_subcommand("restore", "Restore the packaged file");
  restoreCmd->add_option("PACKAGE", restore.package, "The package")->required();
  restoreCmd->add_option("DESTINATION", restore.destination, "The file to write")->required();
  restoreCmd->add_flag("--force", restore.force, "Replace an existing DESTINATION");
  restoreCmd->add_flag("--salvage", restore.salvage,
                       "Read only the header and the raw file, whatever the fields hold");

  CheckOptions check;
  CLI::App* checkCmd = app.add_subcommand(
      "check",
      "Tell for each file whether it is a package, by its header alone, as the library "
      "recognises packages ('vypak info' reads a package whole)");
  checkCmd->add_option("PATH", check.paths, "Files, or folders with -r")->required();
  checkCmd->add_flag("-r,--recursive", check.recursive, "Check the files in folders, recursively");

  // A word that names no subcommand would otherwise be reported as a missing
  // subcommand.
  const auto isCommand = [&](const std::string& word) {
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->check_name(word)) return true;
    }
    return false;
  };
  if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
    return Fail(std::string("\"") + argv[1] +
                "\" is not a vypak command\nRun 'vypak --help' for more information.");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version give 0; every parse error gives the error status.
    return app.exit(e) == 0 ? kExitOk : kExitError;
  }

  int status = kExitError;
  if (*packCmd) status = RunPack(pack);
  if (*infoCmd) status = RunInfo(info);
  if (*getCmd) status = RunGet(get);
  if (*setCmd) status = RunSet(set);
  if (*restoreCmd) status = RunRestore(restore);
  if (*checkCmd) status = RunCheck(check);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Fail("cannot write to standard output");
  }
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
