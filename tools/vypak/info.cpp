// vypak info: the raw file's size and every field, as text or JSON.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "package_access.h"
#include "report.h"
#include "text.h"

namespace vypak::cli {
namespace {

// How much of a value `info` shows before it shortens it.
constexpr size_t kShownTextBytes = 64;
// Each byte takes two hex digits, so this is 64 characters, in line with the text limit.
constexpr size_t kShownHexBytes = 32;

// Shortens a value for the text output and adds a note when something was left out. A bytes value
// of 100 bytes shows as 64 hex digits followed by "... (32 of 100 bytes shown)".
std::string ShownValue(const PackageField& field) {
  const Bytes& value = field.value;
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  if (value.empty()) return "(empty)";
  size_t shown = 0;
  std::string out;
  if (field.type == kTextType) {
    // The note below uses the length returned here, not the limit, so it stays right when the
    // prefix is shorter than 64 bytes.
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

// Gives a field in full, unlike ShownValue. A value appears either as "text" or as "hex", never
// both, so a reader can tell the form by which member is present.
nlohmann::ordered_json FieldJson(const PackageField& field) {
  nlohmann::ordered_json j;
  j["name"] = field.name;
  // The dump in RunInfo replaces invalid bytes in "name", so the exact bytes are kept here.
  if (!IsValidUtf8(field.name)) {
    j["nameHex"] =
        ToHex(reinterpret_cast<const uint8_t*>(field.name.data()), field.name.size());
  }
  j["type"] = field.type;
  j["size"] = field.value.size();
  const std::string_view bytes(reinterpret_cast<const char*>(field.value.data()),
                               field.value.size());
  if (field.type == kTextType && IsValidUtf8(bytes)) {
    j["text"] = std::string(bytes);
  } else {
    j["hex"] = ToHex(field.value.data(), field.value.size());
    // Marks a field that has the text type but had to be given as hex, so it is not taken for a
    // bytes field.
    if (field.type == kTextType) j["invalidUtf8"] = true;
  }
  return j;
}

}  // namespace

int RunInfo(const InfoOptions& o) {
  const std::optional<PackageContents> package = ReadWholePackage(o.package);
  if (!package) return kExitError;
  const std::vector<PackageField>& fields = package->fields;
  if (o.json) {
    nlohmann::ordered_json doc;
    doc["package"] = o.package;
    doc["rawSize"] = package->header.rawSize;
    doc["fieldCount"] = fields.size();
    // Set explicitly so that a package with no fields gives an empty array and not a missing
    // member.
    doc["fields"] = nlohmann::ordered_json::array();
    for (const PackageField& f : fields) doc["fields"].push_back(FieldJson(f));
    // Names and texts that are not UTF-8 are also given as hex; a package
    // path that is not UTF-8 is shown with replacement characters.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    return kExitOk;
  }
  std::printf("package: %s\nraw file: %s\nfields: %zu\n", o.package.c_str(),
              Plural(package->header.rawSize, "byte", "bytes").c_str(), fields.size());
  for (const PackageField& f : fields) {
    std::printf("  %s (type %d, %s): %s\n", Escaped(f.name).c_str(), static_cast<int>(f.type),
                Plural(f.value.size(), "byte", "bytes").c_str(), ShownValue(f).c_str());
  }
  return kExitOk;
}

}  // namespace vypak::cli
