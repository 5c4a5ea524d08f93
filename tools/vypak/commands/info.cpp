// vypak info: the raw file's size and every field, as text or JSON.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "reading/package_access.h"
#include "store/package_json.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

struct InfoOptions {
  std::vector<std::string> packages;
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

// One package: its text block, or its JSON on `indent` (-1: one line).
bool ShowOne(const std::string& path, bool json, int indent) {
  const std::optional<PackageContents> package = ReadWholePackage(path);
  if (!package) return false;
  if (json) {
    std::printf("%s\n", JsonText(PackageJson(path, *package), indent).c_str());
    return true;
  }
  const std::vector<PackageField>& fields = package->fields;
  std::printf("package: %s\nraw file: %s\nfields: %zu\n", path.c_str(),
              Plural(package->header.rawSize, "byte", "bytes").c_str(), fields.size());
  for (const PackageField& f : fields) {
    std::printf("  %s (type %d, %s): %s\n", Escaped(f.name).c_str(), static_cast<int>(f.type),
                Plural(f.value.size(), "byte", "bytes").c_str(), ShownValue(f).c_str());
  }
  return true;
}

int RunInfo(const InfoOptions& o) {
  // One package gives one indented JSON document; several give JSON Lines,
  // one object a line.  Text blocks are separated by an empty line.  A
  // package that cannot be read is reported and the others are still shown.
  const bool lines = o.packages.size() > 1;
  int status = kExitOk;
  bool first = true;
  for (const std::string& path : o.packages) {
    if (!o.json && !first) std::printf("\n");
    if (ShowOne(path, o.json, lines ? -1 : 2)) {
      first = false;
    } else {
      status = kExitError;
    }
  }
  return status;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int& status) {
  auto [cmd, o] =
      AddCommand(app, status, "info", "Show a package's raw file size and fields", RunInfo);
  cmd->add_option("PACKAGE", o.packages, "The packages")->required();
  cmd->add_flag("--json", o.json,
                "JSON with every value whole: one document, or with several packages JSON "
                "Lines (one object a line)");
  cmd->footer(
      Footer("  vypak info report.vypak\n  vypak info --json a.vypak b.vypak\n", kPlainStatuses));
}

}  // namespace vypak::cli
