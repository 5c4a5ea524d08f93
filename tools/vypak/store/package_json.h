// A package as JSON, the schema of `info --json`: package, rawSize,
// fieldCount and fields, each field with name, type, size and text or hex,
// then values, an object from each name to its value (text, or hex as in
// fields), for programs that look values up by name.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "reading/package_reader.h"

namespace vypak::cli {

// Values are given whole.  A type-1 value that is not valid UTF-8 comes as
// hex with "invalidUtf8": true; a name that is not valid UTF-8 comes with
// its bytes in "nameHex" as well.  `withPath` puts "path" first, as `list`
// gives it.  A path that is not valid UTF-8 comes with its bytes in
// "pathBytes" as well (see AddPath).  `ageFrom`, when given, ends the
// object as "ageFrom".
nlohmann::ordered_json PackageJson(const std::string& path, const PackageContents& contents,
                                   bool withPath = false, const char* ageFrom = nullptr);

// Adds "path" and, when the path is not valid UTF-8 (whose bad bytes JSON
// text cannot hold, and which JsonText replaces), "pathBytes": its exact
// bytes in hex, which name the file.
void AddPath(nlohmann::ordered_json& j, const std::string& path);

// A package that could not be read whole: "path", "problem", and the
// members of a package that programs index, empty: "fields": [] and
// "values": {}.
nlohmann::ordered_json DamagedJson(const std::string& path, const std::string& problem);

// The "fields" and "values" of a whole package, added to `j`.
void AddFields(nlohmann::ordered_json& j, const PackageContents& contents);

// The one-line text of PackageJson, written directly when every string in
// it is valid UTF-8 with nothing to escape (no quote, backslash or control
// character), else through the JSON library; either way byte for byte what
// JsonText(PackageJson(...)) gives.  `list` makes one per package.
std::string PackageJsonLine(const std::string& path, const PackageContents& contents,
                            bool withPath = false, const char* ageFrom = nullptr);

// One JSON text; `indent` -1 gives one line.  Bytes of strings that are not
// UTF-8 (a package path, say) become replacement characters.
std::string JsonText(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace vypak::cli
