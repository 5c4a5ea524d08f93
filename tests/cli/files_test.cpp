// The tool's temporary outputs: complete files appear under the final name
// in one step, never over a file that appeared meanwhile unless replacing
// was asked for, and nothing is left behind otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "output/files.h"
#include "test_support.h"

namespace vypak::cli {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::Text;
using test::WriteFileBytes;

// Names of the files in `dir`.
std::vector<std::string> Listing(const test::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Root())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempOutput, IsCreatedBesideItsDestinationUnderARecognisableName) {
  test::TempDir dir;
  const std::string dest = dir.Path("out.bin");
  TempOutput out;
  std::string error;
  ASSERT_TRUE(out.Create(dest, 0, &error)) << error;
  const std::string name = std::filesystem::path(out.Path()).filename().string();
  EXPECT_EQ(std::filesystem::path(out.Path()).parent_path(), dir.Root());
  EXPECT_EQ(name.rfind(".out.bin.vypak-tmp-", 0), 0u) << name;
  EXPECT_TRUE(IsTempName(name));
  EXPECT_TRUE(test::FileExists(out.Path()));
  EXPECT_FALSE(test::FileExists(dest));
}

// Commits onto a destination that does or does not exist, with or without
// replacing, where the temporary file holds "new".
TEST(TempOutput, CommitsCompleteFilesAndNeverReplacesUnasked) {
  struct Case {
    const char* name;
    bool existing;  // the destination appears after the temporary file was made
    bool replace;
    TempOutput::Outcome outcome;
    const char* after;  // the destination's bytes afterwards
  } cases[] = {
      {"new destination", false, false, TempOutput::Outcome::kDone, "new"},
      {"new destination, replacing allowed", false, true, TempOutput::Outcome::kDone, "new"},
      {"a file appeared meanwhile", true, false, TempOutput::Outcome::kExists, "old"},
      {"a file replaced", true, true, TempOutput::Outcome::kDone, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string dest = dir.Path("dest");
    TempOutput out;
    std::string error;
    ASSERT_TRUE(out.Create(dest, 0, &error)) << error;
    WriteFileBytes(out.Path(), Text("new"));
    if (c.existing) WriteFileBytes(dest, Text("old"));
    EXPECT_EQ(out.Commit(c.replace, &error), c.outcome) << error;
    EXPECT_EQ(ReadFileBytes(dest), Text(c.after));
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"dest"});  // no temporary file left
  }
}

TEST(TempOutput, IsRemovedWhenNotCommitted) {
  test::TempDir dir;
  {
    TempOutput out;
    std::string error;
    ASSERT_TRUE(out.Create(dir.Path("dest"), 0, &error)) << error;
    WriteFileBytes(out.Path(), Text("partial"));
  }
  EXPECT_TRUE(Listing(dir).empty());
}

TEST(TempOutput, SaysWhyItCannotBeCreated) {
  test::TempDir dir;
  TempOutput out;
  std::string error;
  EXPECT_FALSE(out.Create(dir.Path("missing/dest"), 0, &error));
  EXPECT_NE(error.find("dest: cannot be created: its folder does not exist"), std::string::npos)
      << error;
}

TEST(TempOutput, ShortensItsNameToFitALengthLimit) {
  const std::string folder = "folder/";
  const std::string dest = folder + std::string(250, 'n');
  const std::string shortened = detail::TempTemplate(dest, 259);
  EXPECT_EQ(shortened.size(), 259u);
  EXPECT_EQ(shortened.rfind(folder + ".nnn", 0), 0u);
  EXPECT_EQ(shortened.substr(shortened.size() - 17), ".vypak-tmp-XXXXXX");
  EXPECT_EQ(detail::TempTemplate(dest, 0), folder + "." + std::string(250, 'n') + ".vypak-tmp-XXXXXX");
  // No room even for a one-character name.
  EXPECT_EQ(detail::TempTemplate(std::string(242, 'f') + "/x", 259), "");
}

TEST(TempOutput, NamesAreRecognised) {
  const struct {
    const char* name;
    bool temp;
  } cases[] = {
      {".p.vypak.vypak-tmp-a1B2c3", true}, {"p.vypak.vypak-tmp-a1b2c3", false},
      {".p.vypak-tmp-a1b2c", false},       {".p.vypak-tmp-a1b2c3d", false},
      {".vypak-tmp-a1b2c3", false},        {"p.vypak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTempName(c.name), c.temp) << c.name;
}

}  // namespace
}  // namespace vypak::cli
