// Finding the files of a store on several threads: the same sorted result
// as one thread would give, links not followed, unreadable folders
// reported, and the CPUs the process may use counted as the system allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

#include "output/files.h"
#include "store/cpu_count.h"
#include "store/file_walk.h"
#include "test_support.h"

namespace vypak::cli {
namespace {

namespace fs = std::filesystem;

// Sorts relative paths as FindFiles sorts the paths it finds: by their
// bytes with the system's separator between names.
void SortAsPaths(std::vector<std::string>& paths) {
  const auto native = [](std::string p) {
    std::replace(p.begin(), p.end(), '/', static_cast<char>(fs::path::preferred_separator));
    return p;
  };
  std::sort(paths.begin(), paths.end(),
            [&](const std::string& a, const std::string& b) { return native(a) < native(b); });
}

struct Found {
  std::vector<std::string> files;     // relative to the test's folder, with '/'
  std::vector<std::string> problems;  // "PATH: what", PATH relative too
};

// A test folder with a tree made from relative paths: a path ending in '/'
// is a folder, anything else a file.
class Tree {
 public:
  explicit Tree(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) Add(p);
  }
  void Add(const std::string& p) {
    const fs::path full = dir_.Root() / fs::path(p);
    if (p.back() == '/') {
      fs::create_directories(full);
    } else {
      fs::create_directories(full.parent_path());
      test::WriteFileBytes(full.string(), test::Text("x"));
    }
  }
  // With the system's separators, as the walk joins names.
  std::string Path(const std::string& p) const {
    return FromPath((dir_.Root() / fs::path(p)).make_preferred());
  }
  const fs::path& Root() const { return dir_.Root(); }

  Found Find(const std::vector<std::string>& relative, bool recursive) const {
    std::vector<std::string> paths;
    for (const std::string& p : relative) paths.push_back(Path(p));
    Found f;
    for (const std::string& path : FindFiles(paths, recursive, [&](const WalkProblem& p) {
           f.problems.push_back(Relative(p.path) + ": " + p.what);
         })) {
      f.files.push_back(Relative(path));
    }
    return f;
  }

  // `path` without the test folder's part, with '/' between names.
  std::string Relative(std::string path) const {
    const std::string root = FromPath(dir_.Root());
    if (path.compare(0, root.size(), root) == 0) path.erase(0, root.size() + 1);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

 private:
  test::TempDir dir_;
};

TEST(FindFiles, SortsByBytesAndNamesNoPathTwice) {
  // "a-b" sorts before "a/x" by bytes, though a walk meets "a/" first.
  const Tree tree({"s/a/x", "s/a-b", "s/a.vypak", "s/b/c/d", "s/b/c/e", "s/Z", "s/a/y/z"});
  struct Case {
    const char* what;
    std::vector<std::string> given;
    bool recursive;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"recursive", {"s"}, true,
       {"s/Z", "s/a-b", "s/a.vypak", "s/a/x", "s/a/y/z", "s/b/c/d", "s/b/c/e"}},
      {"own files only", {"s"}, false, {"s/Z", "s/a-b", "s/a.vypak"}},
      {"a folder, a file in it and the folder again", {"s/b", "s/b/c/d", "s/b"}, true,
       {"s/b/c/d", "s/b/c/e"}},
      {"nested folders given", {"s/a/y", "s", "s/a"}, true,
       {"s/Z", "s/a-b", "s/a.vypak", "s/a/x", "s/a/y/z", "s/b/c/d", "s/b/c/e"}},
      {"files alone", {"s/a/x", "s/Z", "s/a/x"}, false, {"s/Z", "s/a/x"}},
  };
  for (const Case& c : cases) {
    const Found f = tree.Find(c.given, c.recursive);
    EXPECT_EQ(f.files, c.files) << c.what;
    EXPECT_TRUE(f.problems.empty()) << c.what;
  }
}

TEST(FindFiles, ReportsMissingPathsInTheOrderGivenAndGoesOn) {
  const Tree tree({"s/a", "s/b/c"});
  const Found f = tree.Find({"nowhere", "s", "s/missing.vypak"}, true);
  EXPECT_EQ(f.files, (std::vector<std::string>{"s/a", "s/b/c"}));
  EXPECT_EQ(f.problems, (std::vector<std::string>{"nowhere: no such file or folder",
                                                  "s/missing.vypak: no such file or folder"}));
}

TEST(FindFiles, KeepsTemporaryOutputsWithoutEnteringThem) {
  const Tree tree({"s/.p.vypak.vypak-tmp-abc123", "s/.q.vypak.vypak-tmp-def456/output",
                   "s/.short.vypak-tmp-ab/inside", "s/p.vypak"});
  const Found f = tree.Find({"s"}, true);
  // A name that is not quite a temporary output's is an ordinary folder.
  EXPECT_EQ(f.files, (std::vector<std::string>{
                         "s/.p.vypak.vypak-tmp-abc123", "s/.q.vypak.vypak-tmp-def456",
                         "s/.short.vypak-tmp-ab/inside", "s/p.vypak"}));
}

// Many folders of many files, and one chain of folders deeper than any
// store: every file once, in order, whichever thread read which folder.
TEST(FindFiles, WideAndDeepTrees) {
  Tree tree({});
  std::vector<std::string> wide;
  for (int f = 0; f < 150; ++f) {
    for (int i = 0; i < 10; ++i) {
      wide.push_back("w/f" + std::to_string(f) + "/p" + std::to_string(i));
      tree.Add(wide.back());
    }
  }
  SortAsPaths(wide);
  EXPECT_EQ(tree.Find({"w"}, true).files, wide);

#if defined(_WIN32)
  constexpr int kDepth = 40;  // within the path length Wine allows
#else
  constexpr int kDepth = 600;
#endif
  std::vector<std::string> deep;
  std::string folder = "d";
  for (int level = 0; level < kDepth; ++level) {
    deep.push_back(folder + "/f");
    deep.push_back(folder + "/g-");
    folder += "/d";
  }
  tree.Add(deep.back());
  // One file a level, made along the chain.
  for (const std::string& p : deep) test::WriteFileBytes(tree.Path(p), test::Text("x"));
  SortAsPaths(deep);
  const Found f = tree.Find({"d"}, true);
  EXPECT_EQ(f.files, deep);
  EXPECT_TRUE(f.problems.empty());
}

// The tree of a walk is the same on one thread and on many: each folder's
// entries in name order, files, temporary outputs and folders told apart.
TEST(WalkFolders, SameTreeOnOneThreadAndOnMany) {
  Tree tree({"s/z/", "s/.x.vypak-tmp-abcdef", "s/m/n/o", "s/m/a", "s/b", "s/m/n/p/"});
  const std::function<std::string(const WalkedFolder&)> show = [&](const WalkedFolder& folder) {
    std::string s = "[";
    for (const WalkedFolder::Entry& e : folder.entries) {
      s += tree.Relative(e.path);
      switch (e.kind) {
        case WalkedFolder::Entry::Kind::kFile: s += " file"; break;
        case WalkedFolder::Entry::Kind::kTempOutput: s += " temp"; break;
        case WalkedFolder::Entry::Kind::kFolder: s += " " + (e.folder ? show(*e.folder) : "-"); break;
      }
      s += ";";
    }
    return s + "]";
  };
  const std::string expected =
      "[s/.x.vypak-tmp-abcdef temp;s/b file;s/m [s/m/a file;s/m/n [s/m/n/o file;s/m/n/p [];];];"
      "s/z [];]";
  for (const unsigned threads : {1u, 2u, 8u}) {
    const auto roots = WalkFolders({tree.Path("s")}, true, threads);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(show(*roots[0]), expected) << threads << " threads";
  }
  const auto flat = WalkFolders({tree.Path("s")}, false, 4);
  EXPECT_EQ(show(*flat[0]), "[s/.x.vypak-tmp-abcdef temp;s/b file;s/m -;s/z -;]");
}

#if !defined(_WIN32)

TEST(FindFiles, FollowsLinksToFilesOnlyAndLeavesOutSpecialFiles) {
  const Tree tree({"s/real/f", "s/other/g"});
  fs::create_symlink("real/f", tree.Root() / "s/to-file");
  fs::create_symlink("other", tree.Root() / "s/to-folder");
  fs::create_symlink("nowhere", tree.Root() / "s/dangling");
  fs::create_symlink("../other", tree.Root() / "s/real/up");
  ASSERT_EQ(::mkfifo(tree.Path("s/fifo").c_str(), 0644), 0);
  EXPECT_EQ(tree.Find({"s"}, true).files,
            (std::vector<std::string>{"s/other/g", "s/real/f", "s/to-file"}));
  // A link to a folder named on the command line is followed.
  EXPECT_EQ(tree.Find({"s/to-folder"}, true).files, (std::vector<std::string>{"s/to-folder/g"}));
}

TEST(FindFiles, ReportsAFolderItMayNotReadAndGoesOn) {
  const Tree tree({"s/a/1", "s/b/2", "s/b/deep/3", "s/c/4"});
  fs::permissions(tree.Root(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  ::chmod(tree.Path("s/b/deep").c_str(), 0);
  // Root reads any folder: the walk runs as the unprivileged user.
  const int status = test::CallDenied(tree.Path("s/c/4"), test::Denial::kWrite, [&] {
    const Found f = tree.Find({"s"}, true);
    std::string s;
    for (const std::string& p : f.files) s += p + "\n";
    for (const std::string& p : f.problems) s += p + "\n";
    return s == "s/a/1\ns/b/2\ns/c/4\ns/b/deep: cannot be read: access denied\n" ? 0 : 1;
  });
  ::chmod(tree.Path("s/b/deep").c_str(), 0755);
  EXPECT_EQ(status, 0);
}

#endif

// The count follows the process's affinity: a run limited to some CPUs
// counts those.
TEST(UsableCpus, CountsTheCpusTheProcessMayUse) {
#if defined(__linux__)
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  EXPECT_EQ(UsableCpus(), allowed.size());
  for (const size_t take : {size_t{1}, size_t{2}, allowed.size() - 1}) {
    if (take == 0 || take > allowed.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < take; ++i) CPU_SET(allowed[allowed.size() - 1 - i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(UsableCpus(), take);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCpus(), allowed.size());
#elif defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  std::vector<DWORD_PTR> allowed;
  for (DWORD_PTR rest = process; rest != 0; rest &= rest - 1) allowed.push_back(rest & (~rest + 1));
  EXPECT_EQ(UsableCpus(), allowed.size());
  for (const size_t take : {size_t{1}, size_t{2}}) {
    if (take > allowed.size()) continue;
    DWORD_PTR some = 0;
    for (size_t i = 0; i < take; ++i) some |= allowed[allowed.size() - 1 - i];
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), some));
    EXPECT_EQ(UsableCpus(), take);
  }
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
#else
  EXPECT_GE(UsableCpus(), 1u);
#endif
}

}  // namespace
}  // namespace vypak::cli
