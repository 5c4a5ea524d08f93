// The tool's temporary outputs: complete files appear under the final name
// in one step, never over a file that appeared meanwhile unless replacing
// was asked for, and nothing is left behind otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Each test runs both ways of making a temporary output where the system
// has both: an unnamed file (Linux) and a file in a private folder.
class TempOutputWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::AllowUnnamedTemp(GetParam()); }
  void TearDown() override { detail::AllowUnnamedTemp(true); }
};

#if defined(__linux__)
INSTANTIATE_TEST_SUITE_P(Ways, TempOutputWays, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "PrivateFolder"; });
#else
INSTANTIATE_TEST_SUITE_P(Ways, TempOutputWays, ::testing::Values(false));
#endif

TEST_P(TempOutputWays, NeverShowsTheOutputUnderAPathOthersMayOpen) {
  test::TempDir dir;
  const std::string dest = dir.Path("out.bin");
  TempOutput out;
  std::string error;
  ASSERT_TRUE(out.Create(dest, 0, &error)) << error;
  WriteFileBytes(out.Path(), Text("partial"));
  EXPECT_FALSE(test::FileExists(dest));
  const std::vector<std::string> names = Listing(dir);
#if defined(__linux__)
  if (GetParam()) {
    EXPECT_TRUE(names.empty());  // unnamed: nothing in the folder at all
  } else {
    // A private folder that no one else may enter.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".out.bin.vypak-tmp-", 0), 0u) << names[0];
    EXPECT_TRUE(IsTempName(names[0]));
    struct stat st;
    ASSERT_EQ(::lstat(dir.Path(names[0]).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Written by a path of the process's own, which stays on that file.
  EXPECT_EQ(out.Path().rfind("/proc/self/fd/", 0), 0u) << out.Path();
  EXPECT_EQ(ReadFileBytes(out.Path()), Text("partial"));
#else
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsTempName(names[0])) << names[0];
#endif
}

// Commits onto a destination that does or does not exist, with or without
// replacing, where the temporary file holds "new".
TEST_P(TempOutputWays, CommitsCompleteFilesAndNeverReplacesUnasked) {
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

#if !defined(_WIN32)
// A new file gets the mode the umask leaves; a replaced file passes its own
// on.
TEST_P(TempOutputWays, GivesTheModeOfANewOrOfTheReplacedFile) {
  struct Case {
    const char* name;
    mode_t umask;
    int existing;  // -1: none, else the old file's mode
    mode_t mode;   // the result's
  } cases[] = {
      {"new file, umask 022", 022, -1, 0644},
      {"new file, umask 077", 077, -1, 0600},
      // Written through its path even though the umask takes the owner's write.
      {"new file, umask 0277", 0277, -1, 0400},
      {"replaced file keeps 0640", 022, 0640, 0640},
      {"replaced read-only file keeps 0444", 077, 0444, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string dest = dir.Path("dest");
    if (c.existing >= 0) {
      WriteFileBytes(dest, Text("old"));
      ::chmod(dest.c_str(), static_cast<mode_t>(c.existing));
    }
    const mode_t old = ::umask(c.umask);
    TempOutput out;
    std::string error;
    const bool made = out.Create(dest, 0, &error);
    ::umask(old);
    ASSERT_TRUE(made) << error;
    WriteFileBytes(out.Path(), Text("new"));
    ASSERT_EQ(out.Commit(c.existing >= 0, &error), TempOutput::Outcome::kDone) << error;
    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// A link planted at the destination while the output is written is
// replaced itself: what it names is neither written nor changed.
TEST_P(TempOutputWays, ReplacesALinkPlantedAtTheDestinationWithoutFollowingIt) {
  test::TempDir dir;
  const std::string victim = dir.Path("victim");
  WriteFileBytes(victim, Text("victim"));
  ::chmod(victim.c_str(), 0600);
  const std::string dest = dir.Path("dest");
  TempOutput out;
  std::string error;
  ASSERT_TRUE(out.Create(dest, 0, &error)) << error;
  WriteFileBytes(out.Path(), Text("new"));
  ASSERT_EQ(::symlink("victim", dest.c_str()), 0);
  ASSERT_EQ(out.Commit(true, &error), TempOutput::Outcome::kDone) << error;
  struct stat st;
  ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFileBytes(dest), Text("new"));
  EXPECT_EQ(ReadFileBytes(victim), Text("victim"));
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_P(TempOutputWays, IsRemovedWhenNotCommitted) {
  test::TempDir dir;
  {
    TempOutput out;
    std::string error;
    ASSERT_TRUE(out.Create(dir.Path("dest"), 0, &error)) << error;
    WriteFileBytes(out.Path(), Text("partial"));
  }
  EXPECT_TRUE(Listing(dir).empty());
}

TEST_P(TempOutputWays, SaysWhyItCannotBeCreated) {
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
