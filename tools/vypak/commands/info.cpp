// vypak info: the raw file's size and every field, as text or JSON.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "output/files.h"
#include "reading/package_access.h"
#include "store/file_walk.h"
#include "store/package_json.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

struct InfoOptions {
  PathArguments packages;
  bool recursive = false;
  bool json = false;
};

// How much of a value `info` shows before it shortens it.
constexpr size_t kShownTextBytes = 64;
constexpr size_t kShownHexBytes = 32;

std::string ShownValue(const PackageField& field) {
  const Bytes& value = field.value;
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  if (value.empty()) return "(empty)";
  size_t shown = 0;
  std::string out;
  if (field.type == kTextType) {
    shown = Utf8Prefix(bytes, kShownTextBytes);
    out = "\"" + Escaped(bytes.substr(0, shown)) + "\"";
  } else {
    shown = std::min(value.size(), kShownHexBytes);
    out = ToHex(value.data(), shown);
  }
  if (shown < value.size()) {
    out += "... (" + std::to_string(shown) + " of " + std::to_string(value.size()) +
           " bytes shown)";
  }
  return out;
}

enum class Shown : uint8_t { kShown, kFailed, kPassedOver };

// One package: its text block, or its JSON on `indent` (-1: one line).
// `walked` when a folder's walk found it: files that are not packages are
// then passed over, as `list` passes them over.
Shown ShowOne(const std::string& path, bool json, int indent, bool walked) {
  std::optional<PackageContents> package;
  if (walked) {
    PackageReading r = ReadPackage(path.c_str());
    if (r.failure == ReadFailure::kNone && r.contents.problem.damage == PackageDamage::kNotPackage) {
      return Shown::kPassedOver;
    }
    if (r.failure == ReadFailure::kNone && r.contents.Whole()) package = std::move(r.contents);
  }
  // Read again for the diagnostic when it is not whole.
  if (!package) package = ReadWholePackage(path);
  if (!package) return Shown::kFailed;
  if (json) {
    std::string text = PackageJsonText(path, *package, indent);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    return Shown::kShown;
  }
  const std::vector<PackageField>& fields = package->fields;
  std::printf("package: %s\nraw file: %s\nfields: %zu\n", PathText(path).c_str(),
              Plural(package->header.rawSize, "byte", "bytes").c_str(), fields.size());
  for (const PackageField& f : fields) {
    std::printf("  %s (type %d, %s): %s\n", Escaped(f.name).c_str(), static_cast<int>(f.type),
                Plural(f.value.size(), "byte", "bytes").c_str(), ShownValue(f).c_str());
  }
  return Shown::kShown;
}

int RunInfo(const InfoOptions& o) {
  const std::optional<std::vector<std::string>> paths = GatherPaths(o.packages);
  if (!paths) return kExitError;
  // One package gives one indented JSON document; several, or folders,
  // give JSON Lines, one object a line.  Text blocks are separated by an
  // empty line.  A package that cannot be read is reported and the others
  // are still shown.
  const bool lines = paths->size() > 1 || o.recursive;
  int status = kExitOk;
  bool first = true;
  const auto show = [&](const std::string& path, bool walked) {
    if (!o.json && !first) std::printf("\n");
    switch (ShowOne(path, o.json, lines ? -1 : 2, walked)) {
      case Shown::kShown: first = false; break;
      case Shown::kFailed: status = kExitError; break;
      case Shown::kPassedOver: break;
    }
  };
  for (const std::string& path : *paths) {
    if (!IsDirectory(path)) {
      show(path, false);
    } else if (!o.recursive) {
      status = Fail(PathText(path) +
                    ": is a directory, not a package (-r shows the packages in it)");
    } else {
      for (const std::string& found : FindFiles({path}, true, [&](const WalkProblem& p) {
             std::fflush(stdout);
             status = Fail(PathText(p.path) + ": " + p.what);
           })) {
        if (!IsTempName(BaseName(found))) show(found, true);
      }
    }
  }
  return status;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& status) {
  auto [cmd, o] =
      AddCommand(app, status, "info", "Show a package's raw file size and fields", RunInfo);
  AddPathArguments(cmd, o.packages, "PACKAGE", "The packages, and folders with -r");
  cmd->add_flag("-r,--recursive", o.recursive, "Show the packages in folders, recursively");
  cmd->add_flag("--json", o.json,
                "JSON with every value whole: one document, or with several packages JSON "
                "Lines (one object a line)");
  cmd->footer(
      Footer("  vypak info report.vypak\n  vypak info --json a.vypak b.vypak\n"
             "  vypak info -r --json store/ | jq -r 'select(.values.origin == \"web\") | .path'\n",
             kPlainStatuses));
}

}  // namespace vypak::cli
