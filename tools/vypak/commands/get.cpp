// vypak get: one field's value, byte for byte, on stdout or into a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "text/report.h"
#include "text/text.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace vypak::cli {
namespace {

// Fetches a single named field from a package and delivers its raw bytes to stdout or to a file.
// The command's registration binds the arguments to one options object, which RunGet receives
// after parsing. RunGet rejects bad arguments and unsuitable outputs before it reads the package,
// then looks up the field and checks its type. Only then are bytes written, so a missing field or
// a wrong type leaves the output untouched.
struct GetOptions {
  std::string package;
  std::string name;
  std::string type;    // empty: the field's own type
  std::string output;  // empty or "-": stdout
  bool force = false;  // replace an existing output
};

// An empty value succeeds without calling fwrite, since data() may then be null; a short count is
// a failure.
bool WriteAll(FILE* out, const Bytes& data) {
  return data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
}

// Writes the value to `path`, through a temporary file unless it is a device.
int WriteOutput(const GetOptions& o, const Bytes& value) {
  TempOutput out;
  std::string error;
  const std::optional<std::string> target = OutputTarget(o.output, &error);
  if (!target) return Fail(error);
  if (!out.Create(*target, 0, &error)) return Fail(error);
  {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(out.Path().c_str(), "wb"), &std::fclose);
    if (!file) return Fail(PathText(o.output) + ": cannot be written: " + ErrnoText(errno));
    const bool written = WriteAll(file.get(), value);
    // Buffered bytes may reach the disk only at fclose, so its result counts too. release() gives
    // up ownership first, which prevents a second close; after a failed write, the unique_ptr
    // closes the file instead.
    if (!written || std::fclose(file.release()) != 0) {
      return Fail(PathText(o.output) + ": writing failed: " + ErrnoText(errno));
    }
  }
  // Must follow the block above, whose end guarantees that the stream is flushed and closed.
  return CommitOutput(out, o.force, o.output, "the value was being written");
}

int RunGet(const GetOptions& o) {
  if (auto problem = NameProblem(o.name, false)) return Fail(*problem);
  std::optional<int32_t> type;
  if (!o.type.empty() && !(type = ParseType(o.type))) {
    return Fail("--type \"" + Escaped(o.type) + "\": not a 32-bit integer");
  }
  const bool toStdout = o.output.empty() || o.output == "-";
  if (!toStdout && Exists(o.output)) {
    // Tested before --force is considered, so that option cannot override this refusal.
    if (SameFile(o.output, o.package)) {
      return Fail(PathText(o.output) + ": is the package itself; refusing to write over it");
    }
    if (IsDirectory(o.output)) return Fail(PathText(o.output) + ": is a directory");
    if (!o.force) return Fail(PathText(o.output) + ": already exists (--force replaces it)");
  }
  const std::optional<PackageContents> package = ReadWholePackage(o.package);
  if (!package) return kExitError;
  // Points into `package`, which must outlive every use of `field`.
  const PackageField* field = package->Find(o.name);
  if (field == nullptr) {
    return Fail(PathText(o.package) + ": has no field named \"" + Escaped(o.name) + "\" (status " +
                std::to_string(VYPAK_NO_SUCH_FIELD) + ")");
  }
  // Tests presence, not value: a requested type 0 is still compared, while an omitted --type
  // accepts whatever is stored.
  if (type && *type != field->type) {
    return Fail(PathText(o.package) + ": the field \"" + Escaped(field->name) + "\" has type " +
                std::to_string(field->type) + ", not " + std::to_string(*type) + " (status " +
                std::to_string(VYPAK_TYPE_MISMATCH) + ")");
  }
  if (!toStdout) return WriteOutput(o, field->value);
#if defined(_WIN32)
  // In text mode Windows would turn each byte 0A into 0D 0A and corrupt binary values.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (!WriteAll(stdout, field->value)) return Fail("cannot write to standard output");
  return kExitOk;
}

}  // namespace

void AddGetCommand(CLI::App& app, int& status) {
  // `o` stays valid after this function returns because the subcommand's callback shares ownership
  // of the options.
  auto [cmd, o] = AddCommand(app, status, "get", "Write one field's value, byte for byte", RunGet);
  cmd->add_option("PACKAGE", o.package, "The package")->required();
  cmd->add_option("NAME", o.name, "The field's name")->required();
  cmd->add_option("--type", o.type, "The type expected (default: the field's own)")->type_name("N");
  cmd->add_option("-o,--output", o.output, "Write to FILE instead of stdout (- is stdout)")
      ->type_name("FILE");
  cmd->add_flag("--force", o.force, "Replace an existing FILE");
  cmd->footer(
      Footer("  vypak get report.vypak origin\n  vypak get report.vypak thumbnail -o thumb.png\n",
             kPlainStatuses));
}

}  // namespace vypak::cli
