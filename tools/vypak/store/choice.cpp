/*
 * Decides whether a package is chosen, by its fields first and its age second, so a package's time
 * is looked up only when the fields match and an age limit is set.
 */
#include "store/choice.h"

namespace vypak::cli {

bool PackageChoice::Parse(const ChoiceOptions& given, std::string* problem) {
  return filter_.Parse(given.where, given.any, problem) &&
         age_.Parse(given.olderThan, given.newerThan, problem);
}

PackageChoice::Verdict PackageChoice::Judge(const PackageContents& contents,
                                            const std::string& path,
                                            const char** ageFrom) const {
  if (!filter_.Holds(contents)) return Verdict::kPassedOver;
  if (age_.Empty()) return Verdict::kChosen;
  const std::optional<PackageTime> t = TimeOf(contents, path);
  if (!t) return Verdict::kNoTime;
  if (!age_.Holds(t->when)) return Verdict::kPassedOver;
  // Written only when an age limit was applied and met; otherwise the caller's value stays.
  if (ageFrom != nullptr) *ageFrom = t->fromFile ? "file time" : "packed-at";
  return Verdict::kChosen;
}

}  // namespace vypak::cli
