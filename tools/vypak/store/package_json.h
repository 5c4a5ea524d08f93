// A package as JSON, the schema of `info --json`: package, rawSize,
// fieldCount and fields, each field with name, type, size and text or hex,
// then values, an object from each name to its value (text, or hex as in
// fields), for programs that look values up by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "reading/package_reader.h"

namespace vypak::cli {

// JSON text written straight into a string, byte for byte as the JSON
// library dumps the same document (JsonText): `indent` -1 gives one line,
// another value one member a line, indented by that many spaces a level.
// Strings keep valid UTF-8, escape what JSON requires and get one U+FFFD
// for each broken UTF-8 sequence.  It costs time in proportion to the text,
// however many members an object has.
class JsonWriter {
 public:
  explicit JsonWriter(int indent = -1) : indent_(indent) {}

  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  // The name of the next member of the object that is open.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view value);
  JsonWriter& Number(int64_t value);
  JsonWriter& Unsigned(uint64_t value);
  JsonWriter& Bool(bool value);

  // The text written so far, taken out of the writer.
  std::string Take() { return std::move(out_); }

 private:
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  // Separates a member or an element from the one before it.
  void BeforeValue();
  void NewLine();

  std::string out_;
  const int indent_;
  std::vector<bool> empty_;  // for each container open: nothing in it yet
  bool afterKey_ = false;
};

// Appends `text` as a JSON string, quotes included, as JsonWriter writes it.
void AppendJsonString(std::string& out, std::string_view text);

// Writes "path" and, when the path is not valid UTF-8 (whose bad bytes JSON
// text cannot hold, and which become U+FFFD), "pathBytes": its exact bytes
// in hex, which name the file.
void WritePath(JsonWriter& w, const std::string& path);

// Writes the "fields" and "values" of a whole package.  Values are given
// whole.  A type-1 value that is not valid UTF-8 comes as hex with
// "invalidUtf8": true; a name that is not valid UTF-8 comes with its bytes
// in "nameHex" as well.
void WriteFields(JsonWriter& w, const PackageContents& contents);

// The package's JSON text, on one line (`indent` -1) or indented.
// `withPath` puts "path" first, as `list` gives it.  A path that is not
// valid UTF-8 comes with its bytes in "pathBytes" as well (see WritePath).
// `ageFrom`, when given, ends the object as "ageFrom".
std::string PackageJsonText(const std::string& path, const PackageContents& contents,
                            int indent = -1, bool withPath = false,
                            const char* ageFrom = nullptr);

// PackageJsonText on one line; `list` makes one per package.
std::string PackageJsonLine(const std::string& path, const PackageContents& contents,
                            bool withPath = false, const char* ageFrom = nullptr);

// A package that could not be read whole, on one line: "path", "problem",
// and the members of a package that programs index, empty: "fields": [] and
// "values": {}.
std::string DamagedJsonLine(const std::string& path, const std::string& problem);

// The same documents as values of the JSON library, whose JsonText the
// writer's text matches byte for byte.
nlohmann::ordered_json PackageJson(const std::string& path, const PackageContents& contents,
                                   bool withPath = false, const char* ageFrom = nullptr);
void AddPath(nlohmann::ordered_json& j, const std::string& path);
nlohmann::ordered_json DamagedJson(const std::string& path, const std::string& problem);
void AddFields(nlohmann::ordered_json& j, const PackageContents& contents);

// One JSON text of a value of the JSON library; `indent` -1 gives one line.
// Bytes of strings that are not UTF-8 (a package path, say) become
// replacement characters.
std::string JsonText(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace vypak::cli
