// Packages as the subcommands use them: read through the read-only reader
// (any package the user may read), or opened through the library as an
// item to be changed; each with its diagnostics.  The functions here take
// paths as they are and escape them in what they say (PathText).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "reading/package_reader.h"
#include "vypak.h"

namespace vypak::cli {

// Package paths must fit the item's path field with its terminating zero.
inline constexpr size_t kMaxPackagePath = 259;

struct ItemRelease {
  void operator()(Item* item) const { VyPakReleaseItem(item); }
};
using ItemHandle = std::unique_ptr<Item, ItemRelease>;

int FailTooLong(const std::string& path);

// What is wrong with a package, as a phrase such as "damaged: the raw file
// area holds 484 of 1000 bytes"; empty for a whole package.
std::string ProblemPhrase(const PackageContents& contents);

// Why a package could not be read at all (`reading.failure` is not kNone),
// as a sentence that names the file.
std::string ReadFailurePhrase(const std::string& path, const PackageReading& reading);

// Reads a whole, undamaged package, or says on stderr why it cannot: one
// sentence naming the file, and for a package whose raw file is whole but
// whose fields are damaged, how to restore the raw file anyway.  The
// sentences name `shown` when it is given (the path the user gave, when
// `path` is where its links lead).
std::optional<PackageContents> ReadWholePackage(const std::string& path,
                                                ValueReading values = ValueReading::kRead,
                                                const std::string& shown = {});

// Opens a package as an item through the library, or says why not, naming
// `shown` as ReadWholePackage does.
ItemHandle OpenItem(const std::string& path, const std::string& shown = {});

// Says that a save failed, and that the package keeps the fields it had:
// a save that fails puts back what it changed.
int FailSave(const std::string& path, VyPakStatus s);

}  // namespace vypak::cli
