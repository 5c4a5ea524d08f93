// A package as JSON, the schema of `info --json`: package, rawSize,
// fieldCount and fields, each field with name, type, size and text or hex.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "reading/package_reader.h"

namespace vypak::cli {

// Values are given whole.  A type-1 value that is not valid UTF-8 comes as
// hex with "invalidUtf8": true; a name that is not valid UTF-8 comes with
// its bytes in "nameHex" as well.  `withPath` puts "path" first, as `list`
// gives it.
nlohmann::ordered_json PackageJson(const std::string& path, const PackageContents& contents,
                                   bool withPath = false);

// The one-line text of PackageJson, written directly when every string in
// it is valid UTF-8 with nothing to escape (no quote, backslash or control
// character), else through the JSON library; either way byte for byte what
// JsonText(PackageJson(...)) gives.  `list` makes one per package.
std::string PackageJsonLine(const std::string& path, const PackageContents& contents,
                            bool withPath = false);

// One JSON text; `indent` -1 gives one line.  Bytes of strings that are not
// UTF-8 (a package path, say) become replacement characters.
std::string JsonText(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace vypak::cli
