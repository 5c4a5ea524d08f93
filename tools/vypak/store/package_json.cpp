/*
 * Renders a package's fields as JSON in two ways: as a document built with the JSON library, and
 * as a line of text put together by hand. PackageJsonLine first checks whether the strings it
 * looks at can stand unescaped, and hands over to PackageJson and JsonText when one cannot. Both
 * ways have to agree in member order, in spelling and in the choice between text and hex, so a
 * change to one needs the same change in the other.
 */
#include "store/package_json.h"

#include <string_view>

#include "text/text.h"

namespace vypak::cli {
namespace {

nlohmann::ordered_json FieldJson(const PackageField& field) {
  nlohmann::ordered_json j;
  j["name"] = field.name;
  // The dumped text replaces bad bytes, after which different names could look the same; the hex
  // keeps the exact bytes.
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
    if (field.type == kTextType) j["invalidUtf8"] = true;
  }
  return j;
}

// A string that JSON holds as it stands.
bool Plain(std::string_view s) {
  for (const char c : s) {
    // The cast matters where char is signed: the bytes of a multi-byte character would be negative
    // there, count as control characters and send every such string the slow way.
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  }
  return IsValidUtf8(s);
}

std::string_view ValueBytes(const PackageField& field) {
  return {reinterpret_cast<const char*>(field.value.data()), field.value.size()};
}

// Whether a text value goes out as text: as FieldJson decides.
bool AsText(const PackageField& field) {
  return field.type == kTextType && IsValidUtf8(ValueBytes(field));
}

// Writes key and value without escaping, so both must already be free of quotes, backslashes and
// control characters.
void AppendString(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":\"";
  out += value;
  out += '"';
}

void AppendNumber(std::string& out, std::string_view key, long long value) {
  out += '"';
  out += key;
  out += "\":";
  out += std::to_string(value);
}

}  // namespace

std::string PackageJsonLine(const std::string& path, const PackageContents& contents,
                            bool withPath, const char* ageFrom) {
  bool plain = Plain(path);
  for (const PackageField& f : contents.fields) {
    // A value that goes out as hex needs no check, since hex digits never need escaping.
    plain = plain && Plain(f.name) && (!AsText(f) || Plain(ValueBytes(f)));
  }
  if (!plain) return JsonText(PackageJson(path, contents, withPath, ageFrom));
  std::string out = "{";
  // No "pathBytes" is needed on this way, because a path that is not valid UTF-8 has already gone
  // to PackageJson.
  if (withPath) {
    AppendString(out, "path", path);
    out += ',';
  }
  AppendString(out, "package", path);
  out += ',';
  AppendNumber(out, "rawSize", contents.header.rawSize);
  out += ',';
  AppendNumber(out, "fieldCount", static_cast<long long>(contents.fields.size()));
  out += ",\"fields\":[";
  for (size_t i = 0; i < contents.fields.size(); ++i) {
    const PackageField& f = contents.fields[i];
    if (i) out += ',';
    out += '{';
    AppendString(out, "name", f.name);
    out += ',';
    AppendNumber(out, "type", f.type);
    out += ',';
    AppendNumber(out, "size", static_cast<long long>(f.value.size()));
    out += ',';
    if (AsText(f)) {
      AppendString(out, "text", ValueBytes(f));
    } else {
      // The same choice as in FieldJson, down to "invalidUtf8" coming after the hex.
      AppendString(out, "hex", ToHex(f.value.data(), f.value.size()));
      if (f.type == kTextType) out += ",\"invalidUtf8\":true";
    }
    out += '}';
  }
  out += "],\"values\":{";
  for (size_t i = 0; i < contents.fields.size(); ++i) {
    const PackageField& f = contents.fields[i];
    if (i) out += ',';
    AppendString(out, f.name,
                 AsText(f) ? std::string(ValueBytes(f)) : ToHex(f.value.data(), f.value.size()));
  }
  out += '}';
  if (ageFrom != nullptr) {
    out += ',';
    AppendString(out, "ageFrom", ageFrom);
  }
  out += '}';
  return out;
}

void AddPath(nlohmann::ordered_json& j, const std::string& path) {
  j["path"] = path;
  if (!IsValidUtf8(path)) {
    j["pathBytes"] = ToHex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  }
}

nlohmann::ordered_json DamagedJson(const std::string& path, const std::string& problem) {
  nlohmann::ordered_json j;
  AddPath(j, path);
  j["problem"] = problem;
  j["fields"] = nlohmann::ordered_json::array();
  j["values"] = nlohmann::ordered_json::object();
  return j;
}

void AddFields(nlohmann::ordered_json& j, const PackageContents& contents) {
  // Both members are set before the loop so that a package without fields gives [] and {} rather
  // than leaving them out.
  j["fields"] = nlohmann::ordered_json::array();
  j["values"] = nlohmann::ordered_json::object();
  for (const PackageField& f : contents.fields) {
    j["fields"].push_back(FieldJson(f));
    j["values"][f.name] =
        AsText(f) ? std::string(ValueBytes(f)) : ToHex(f.value.data(), f.value.size());
  }
}

nlohmann::ordered_json PackageJson(const std::string& path, const PackageContents& contents,
                                   bool withPath, const char* ageFrom) {
  nlohmann::ordered_json doc;
  if (withPath) AddPath(doc, path);
  doc["package"] = path;
  // With `withPath`, AddPath has already added the bytes where they are needed.
  if (!withPath && !IsValidUtf8(path)) {
    doc["pathBytes"] = ToHex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  }
  doc["rawSize"] = contents.header.rawSize;
  doc["fieldCount"] = contents.fields.size();
  AddFields(doc, contents);
  if (ageFrom != nullptr) doc["ageFrom"] = ageFrom;
  return doc;
}

std::string JsonText(const nlohmann::ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vypak::cli
