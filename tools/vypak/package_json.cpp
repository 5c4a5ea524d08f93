/*
 * Turns a package's contents into a JSON document whose keys keep the order they are added in.
 * PackageJson writes the header values and passes each field through FieldJson, and JsonText makes
 * the text.
 */
#include "package_json.h"

#include <string_view>

#include "text.h"

namespace vypak::cli {
namespace {

nlohmann::ordered_json FieldJson(const PackageField& field) {
  nlohmann::ordered_json j;
  j["name"] = field.name;
  // JsonText replaces invalid bytes in "name", so the hex form keeps the exact name.
  if (!IsValidUtf8(field.name)) {
    j["nameHex"] =
        ToHex(reinterpret_cast<const uint8_t*>(field.name.data()), field.name.size());
  }
  j["type"] = field.type;
  j["size"] = field.value.size();
  const std::string_view bytes(reinterpret_cast<const char*>(field.value.data()),
                               field.value.size());
  // A text field with invalid UTF-8 falls back to hex and is marked, which tells it from fields of
  // other types.
  if (field.type == kTextType && IsValidUtf8(bytes)) {
    j["text"] = std::string(bytes);
  } else {
    j["hex"] = ToHex(field.value.data(), field.value.size());
    if (field.type == kTextType) j["invalidUtf8"] = true;
  }
  return j;
}

}  // namespace

nlohmann::ordered_json PackageJson(const std::string& path, const PackageContents& contents,
                                   bool withPath) {
  nlohmann::ordered_json doc;
  if (withPath) doc["path"] = path;
  doc["package"] = path;
  doc["rawSize"] = contents.header.rawSize;
  doc["fieldCount"] = contents.fields.size();
  doc["fields"] = nlohmann::ordered_json::array();
  for (const PackageField& f : contents.fields) doc["fields"].push_back(FieldJson(f));
  return doc;
}

std::string JsonText(const nlohmann::ordered_json& j, int indent) {
  // With the default handler, dump throws on invalid UTF-8, which a name or path may hold.
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vypak::cli
