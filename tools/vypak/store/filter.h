// Choosing packages by their fields: the conditions of --where, held all
// together (--where a=1 --where b=2) or any one of them (--any).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/package_reader.h"

namespace vypak::cli {

// One condition on one field.
struct FieldCondition {
  enum class Test : uint8_t {
    kEquals,     // NAME=VALUE: the field is there and its value is VALUE
    kDiffers,    // NAME!=VALUE: the field is missing, or its value is not VALUE
    kMatches,    // NAME~GLOB: the field is there and its value matches GLOB
    kExists,     // NAME: the field is there
  };
  std::string name;
  Test test = Test::kExists;
  std::string value;  // VALUE or GLOB
};

// Parses "NAME=VALUE", "NAME!=VALUE", "NAME~GLOB" or "NAME": the name ends
// at the first '=', "!=" or '~', so names holding those cannot be searched.
// On a mistake returns std::nullopt with a phrase in `*problem` that names
// the condition as given.
std::optional<FieldCondition> ParseCondition(std::string_view given, std::string* problem);

// The value a condition compares: a text field's text (its bytes as they
// are), any other field's value as lowercase hex.
std::string ComparedValue(const PackageField& field);

// True when `text` matches the glob `pattern`: '*' any run of characters,
// '?' one character (a UTF-8 sequence, or a single byte that is none),
// "[...]" one character of a set with ranges ("[a-z]"), negated by a
// leading '!' or '^'; a ']' first in a set stands for itself, and a
// backslash takes the next character as it is.  Nothing is special about
// '/' or a leading '.'.
bool GlobMatches(std::string_view pattern, std::string_view text);

// The conditions of one command line.
class FieldFilter {
 public:
  // Parses every condition given; false with a sentence in `*problem` on
  // the first that is wrong (a bad form, a name too long).
  bool Parse(const std::vector<std::string>& given, bool any, std::string* problem);

  bool Empty() const { return conditions_.empty(); }

  // True when the package's fields meet every condition, or with `any` one
  // of them; an empty filter holds every package.
  bool Holds(const PackageContents& contents) const;

 private:
  std::vector<FieldCondition> conditions_;
  bool any_ = false;
};

}  // namespace vypak::cli
