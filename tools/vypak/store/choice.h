// The conditions of one command line that choose packages: by their fields
// (--where, --any) and by their age (--older-than, --newer-than), as list,
// verify, prune and restore --to-origin take them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reading/package_reader.h"
#include "store/age.h"
#include "store/filter.h"

namespace vypak::cli {

// The conditions as given on the command line.
struct ChoiceOptions {
  std::vector<std::string> where;
  bool any = false;
  std::vector<std::string> olderThan;  // at most one
  std::vector<std::string> newerThan;  // at most one

  bool Given() const { return !where.empty() || any || !olderThan.empty() || !newerThan.empty(); }
};

class PackageChoice {
 public:
  enum class Verdict : uint8_t {
    kChosen,
    kPassedOver,
    kNoTime,  // an age is asked and the file's modification time cannot be read
  };

  // Parses every condition; false with a sentence in `*problem` on the
  // first that is wrong.
  bool Parse(const ChoiceOptions& given, std::string* problem);

  bool Empty() const { return filter_.Empty() && age_.Empty(); }

  // Whether the package at `path`, read as `contents`, meets the
  // conditions; when it was judged by age, `*ageFrom` (if given) says where
  // its time came from: "packed-at" or "file time".
  Verdict Judge(const PackageContents& contents, const std::string& path,
                const char** ageFrom = nullptr) const;

 private:
  FieldFilter filter_;
  AgeFilter age_;
};

}  // namespace vypak::cli
