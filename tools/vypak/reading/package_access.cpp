/*
 * Turns the outcome of reading or opening a package into either something usable or one printed
 * message. ReadWholePackage goes through the read-only reader and gives contents only when nothing
 * in them is damaged; OpenItem goes through the library and gives a handle that owns the item.
 * Both work on `path` but name `shown`, and both refuse a directory before opening anything. The
 * phrase functions only build text; ReadWholePackage passes it on to Fail.
 */
#include "reading/package_access.h"

#include "output/files.h"
#include "text/report.h"
#include "text/text.h"

namespace vypak::cli {
namespace {

constexpr std::string_view kSalvageHint =
    "its raw file is whole, and 'vypak restore --salvage' restores it";

std::string Of(uint64_t part, uint64_t whole) {
  return std::to_string(part) + " of " + std::to_string(whole);
}

}  // namespace

int FailTooLong(const std::string& path) {
  return Fail(PathText(path) + ": the path is too long: package paths hold at most " +
              std::to_string(kMaxPackagePath) + " bytes");
}

std::string ProblemPhrase(const PackageContents& c) {
  const PackageProblem& p = c.problem;
  // The index counts from zero and people count from one: index 2 of 5 entries reads "field entry
  // 3 of 5".
  const std::string entry = "field entry " + Of(p.entry + 1, c.header.fieldCount);
  switch (p.damage) {
    case PackageDamage::kNone: return {};
    case PackageDamage::kNotPackage: return "not a package";
    case PackageDamage::kRawFileCut:
      return "damaged: the raw file area holds " + Of(p.present, p.needed) + " bytes";
    case PackageDamage::kRecordCut:
      // With no byte of the record present, the zero-based index equals the number of entries
      // before it: 5 announced and index 3 gives "ends after 3".
      if (p.present == 0) {
        return "damaged: the header announces " + Plural(c.header.fieldCount, "field", "fields") +
               ", but the file ends after " + std::to_string(p.entry) + ", at offset " +
               std::to_string(p.offset);
      }
      return "damaged: the record of " + entry + " (offset " + std::to_string(p.offset) +
             ") holds " + Of(p.present, p.needed) + " bytes";
    case PackageDamage::kValueCut:
      return "damaged: the value of " + entry + ", \"" + Escaped(p.name) + "\" (offset " +
             std::to_string(p.offset) + "), holds " + Of(p.present, p.needed) + " bytes";
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return "damaged";
}

std::string ReadFailurePhrase(const std::string& given, const PackageReading& r) {
  const std::string path = PathText(given);
  const bool denied = r.reason == IoResult::kAccessDenied;
  // Tested first because a memory failure carries kOk as its reason, which the last line would
  // word as a system error.
  if (r.failure == ReadFailure::kMemory) {
    // In the words and with the status the library's open gives.
    return path + ": " + StatusPhrase(VYPAK_OUT_OF_MEMORY, given) + " (status " +
           std::to_string(VYPAK_OUT_OF_MEMORY) + ")";
  }
  if (r.failure == ReadFailure::kOpen) {
    if (denied) return path + ": cannot be opened: access denied";
    const std::string missing = MissingReason(given);
    return path + ": cannot be opened: " +
           (missing.empty() ? std::string("the system reported an error") : missing);
  }
  return path + ": cannot be read: " + (denied ? "access denied" : "the system reported an error");
}

std::optional<PackageContents> ReadWholePackage(const std::string& path, ValueReading values,
                                                const std::string& shown) {
  const std::string& name = shown.empty() ? path : shown;
  if (IsDirectory(path)) {
    Fail(PathText(name) + ": is a directory, not a package");
    return std::nullopt;
  }
  PackageReading r = ReadPackage(path.c_str(), values);
  switch (r.failure) {
    case ReadFailure::kNone: break;
    case ReadFailure::kOpen:
      FailStatus(name, r.reason == IoResult::kAccessDenied ? VYPAK_ACCESS_ERROR : VYPAK_OPEN_ERROR);
      return std::nullopt;
    case ReadFailure::kRead:
    case ReadFailure::kMemory:
      Fail(ReadFailurePhrase(name, r));
      return std::nullopt;
  }
  const PackageContents& c = r.contents;
  // `c` refers into `r`, so it must not be used once the contents are moved out.
  if (c.Whole()) return std::move(r.contents);
  std::string message = PathText(name) + ": " + ProblemPhrase(c) + " (status " +
                        std::to_string(VYPAK_INVALID_PACKAGE) + ")";
  // A cut record or value gets the hint. A cut raw file or a file that is no package does not,
  // since SalvageRawFile refuses both.
  if (c.problem.damage != PackageDamage::kNotPackage && c.RawFileWhole()) {
    message += "; ";
    message += kSalvageHint;
  }
  Fail(message);
  return std::nullopt;
}

ItemHandle OpenItem(const std::string& path, const std::string& shown) {
  const std::string& name = shown.empty() ? path : shown;
  // The limit applies to the path that is opened, so a short `shown` can still fail here when its
  // links lead to a long one.
  if (path.size() > kMaxPackagePath) {
    FailTooLong(name);
    return nullptr;
  }
  if (IsDirectory(path)) {
    Fail(PathText(name) + ": is a directory, not a package");
    return nullptr;
  }
  Item* item = nullptr;
  const VyPakStatus s = VyPakOpenItem(path.c_str(), &item);
  if (s == VYPAK_OK) return ItemHandle(item);
  // The library opens an item for changing, so a package that ReadWholePackage can read may still
  // be refused here.
  if (s == VYPAK_ACCESS_ERROR) {
    FailStatus(name, s, "changing a package needs write access to it");
  } else {
    FailStatus(name, s);
  }
  return nullptr;
}

int FailSave(const std::string& path, VyPakStatus s) {
  // A save that fails leaves the package as it was committed before it.
  return FailStatus(path, s, "the change was not saved, and the package keeps its fields");
}

}  // namespace vypak::cli
