// vypak: packages a file with named, typed fields, shows and changes the
// fields, restores the file, and lists and verifies stores of packages,
// through the library's public interface.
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

// The end of every help text: examples, then the exit statuses.
std::string Footer(const std::string& examples, const std::string& statuses) {
  return "\nExamples:\n" + examples + "\nExit status:\n" + statuses +
         "  130  interrupted; no partial output is left\n";
}

const char* const kPlainStatuses =
    "  0    success\n"
    "  2    an error (bad arguments, a file that cannot be read or written, a damaged package)\n";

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

  PackOptions pack;
  CLI::App* packCmd = app.add_subcommand("pack", "Package a file, with the fields given");
  packCmd->add_option("SOURCE", pack.source, "The file to package; - reads standard input")
      ->required();
  packCmd->add_option("PACKAGE", pack.package, "The package to write")->required();
  Repeated(packCmd, "--text", pack.texts, "A text field (type 1)", "NAME=VALUE");
  Repeated(packCmd, "--field", pack.fields, "A field of any type, value in hex", "NAME:TYPE=HEX");
  Repeated(packCmd, "--field-file", pack.fieldFiles, "A field whose value is a file's bytes",
           "NAME:TYPE=PATH");
  packCmd->add_flag("--force", pack.force, "Replace an existing PACKAGE");
  CLI::Option* digestField =
      packCmd->add_option("--digest-field", pack.digestField,
                          "Record the source's SHA-256 in this text field (default: sha256)")
          ->type_name("NAME");
  // Checked after parsing rather than with excludes(), which would print its
  // note inside the option column of the help.
  packCmd->add_flag("--no-digest", pack.noDigest, "Record no digest");
  packCmd->add_flag("-q,--quiet", pack.quiet, "Show no progress bar");
  packCmd->footer(Footer(
      "  vypak pack report.pdf report.vypak --text origin=mail-gateway --field detections:2=03000000\n"
      "  gzip -dc sample.gz | vypak pack - sample.vypak --text origin=upload\n"
      "  vypak pack --no-digest notes.txt notes.vypak --text kind=note\n",
      kPlainStatuses));

  InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "Show a package's raw file size and fields");
  infoCmd->add_option("PACKAGE", info.packages, "The packages")->required();
  infoCmd->add_flag("--json", info.json,
                    "JSON with every value whole: one document, or with several packages JSON "
                    "Lines (one object a line)");
  infoCmd->footer(Footer("  vypak info report.vypak\n  vypak info --json a.vypak b.vypak\n",
                         kPlainStatuses));

  GetOptions get;
  CLI::App* getCmd = app.add_subcommand("get", "Write one field's value, byte for byte");
  getCmd->add_option("PACKAGE", get.package, "The package")->required();
  getCmd->add_option("NAME", get.name, "The field's name")->required();
  getCmd->add_option("--type", get.type, "The type expected (default: the field's own)")
      ->type_name("N");
  getCmd->add_option("-o,--output", get.output, "Write to FILE instead of stdout (- is stdout)")
      ->type_name("FILE");
  getCmd->add_flag("--force", get.force, "Replace an existing FILE");
  getCmd->footer(Footer("  vypak get report.vypak origin\n  vypak get report.vypak thumbnail -o thumb.png\n",
                        kPlainStatuses));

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

  setCmd->footer(Footer("  vypak set report.vypak note --text \"set aside for review\"\n"
                        "  vypak set report.vypak detections --hex 04000000 --type 2\n"
                        "  vypak set report.vypak thumbnail --file thumb.png\n",
                        kPlainStatuses));

  RestoreOptions restore;
  CLI::App* restoreCmd = app.add_subcommand("restore", "Restore the packaged file");
  restoreCmd->add_option("PACKAGE", restore.package, "The package")->required();
  restoreCmd->add_option("DESTINATION", restore.destination,
                         "The file to write; - writes to standard output")
      ->required();
  restoreCmd->add_flag("--force", restore.force,
                       "Replace an existing DESTINATION; with -, write to a terminal too");
  restoreCmd->add_flag("--salvage", restore.salvage,
                       "Read only the header and the raw file, whatever the fields hold");
  restoreCmd->add_flag("-q,--quiet", restore.quiet, "Show no progress bar");
  restoreCmd->footer(Footer("  vypak restore report.vypak report.pdf\n"
                            "  vypak restore report.vypak - | sha256sum\n"
                            "  vypak restore --salvage cut.vypak salvaged.pdf\n",
                            kPlainStatuses));

  CheckOptions check;
  CLI::App* checkCmd = app.add_subcommand(
      "check",
      "Tell for each file whether it is a package, by its header alone, as the library "
      "recognises packages ('vypak info' reads a package whole)");
  checkCmd->add_option("PATH", check.paths, "Files, or folders with -r")->required();
  checkCmd->add_flag("-r,--recursive", check.recursive, "Check the files in folders, recursively");
  checkCmd->footer(Footer("  vypak check report.vypak report.pdf\n  vypak check -r store/\n",
                          "  0    every file is a package\n"
                          "  1    a file is not a package\n"
                          "  2    an error (a file that cannot be read, bad arguments)\n"));

  ListOptions list;
  CLI::App* listCmd = app.add_subcommand(
      "list", "List the packages among files and folders: path, raw file size, field count");
  listCmd->add_option("PATH", list.paths, "Files, and folders whose files are listed")->required();
  listCmd->add_flag("-r,--recursive", list.recursive, "Descend into folders below, too");
  Repeated(listCmd, "--field", list.fields, "Add a column with this field's value", "NAME");
  Repeated(listCmd, "--where", list.where,
           "Keep only packages whose text field NAME is VALUE (all must hold)", "NAME=VALUE");
  listCmd->add_flag("--json", list.json,
                    "JSON Lines: one object a line, as 'info --json' gives, with the path");
  listCmd->footer(Footer(
      "  vypak list -r store/\n"
      "  vypak list -r store/ --field origin --field detection\n"
      "  vypak list -r store/ --where origin=mail-gateway --where state=quarantined\n"
      "  vypak list -r --json store/ > store.jsonl\n",
      "  0    every package listed is whole\n"
      "  1    a damaged package was found (it is listed with its problem)\n"
      "  2    an error (a folder or file that cannot be read, bad arguments)\n"));

  VerifyOptions verify;
  CLI::App* verifyCmd = app.add_subcommand(
      "verify", "Check packages in full, and their raw file against the recorded SHA-256");
  verifyCmd->add_option("PACKAGE", verify.packages, "The packages")->required();
  verifyCmd->add_option("--digest-field", verify.digestField,
                        "The text field holding the digest (default: sha256)")
      ->type_name("NAME");
  verifyCmd->add_flag("--json", verify.json, "JSON Lines: one object a package");
  verifyCmd->add_flag("-q,--quiet", verify.quiet, "Show no progress bar");
  verifyCmd->footer(Footer(
      "  vypak verify report.vypak\n"
      "  vypak verify --json store/*.vypak\n",
      "  0    every package is sound\n"
      "  1    a package is damaged, or its raw file does not match its digest\n"
      "  2    an error (a file that cannot be read, bad arguments)\n"));

  std::string helpTopic;
  CLI::App* helpCmd = app.add_subcommand("help", "Show the help of vypak or of one subcommand");
  helpCmd->add_option("SUBCOMMAND", helpTopic, "The subcommand");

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
  if (*packCmd && pack.noDigest && digestField->count() > 0) {
    return Fail("--digest-field excludes --no-digest: give one of them");
  }
  if (*packCmd) status = RunPack(pack);
  if (*infoCmd) status = RunInfo(info);
  if (*getCmd) status = RunGet(get);
  if (*setCmd) status = RunSet(set);
  if (*restoreCmd) status = RunRestore(restore);
  if (*checkCmd) status = RunCheck(check);
  if (*listCmd) status = RunList(list);
  if (*verifyCmd) status = RunVerify(verify);
  if (*helpCmd) {
    if (helpTopic.empty()) {
      std::fputs(app.get_formatter()->make_help(&app, "vypak", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      status = kExitOk;
    } else if (const CLI::App* topic = isCommand(helpTopic) ? app.get_subcommand(helpTopic) : nullptr) {
      std::fputs(topic->help("vypak").c_str(), stdout);
      status = kExitOk;
    } else {
      status = Fail("\"" + helpTopic + "\" is not a vypak command\nRun 'vypak help' for the list.");
    }
  }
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
