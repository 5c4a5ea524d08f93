// The library keeps no state between calls but its items, so calls on
// different items may run at once on any threads.  Here many threads each
// live the whole life of packages of their own while all of them read one
// shared package at the same time; every result must be as if each thread
// were alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vypak.h"

namespace vypak {
namespace {

using test::Bytes;
using test::TempDir;

constexpr int kThreads = 12;
constexpr int kRounds = 16;

// What a thread found wrong first; empty when all went well.
struct Outcome {
  std::string failure;
  int checks = 0;
};

#define CHECK_OR_RETURN(cond)                                             \
  do {                                                                    \
    ++out.checks;                                                         \
    if (!(cond)) {                                                        \
      out.failure = std::string(#cond) + " at line " + std::to_string(__LINE__); \
      return;                                                             \
    }                                                                     \
  } while (0)

// The shared package: a raw file and two fields, read by every thread.
struct Shared {
  std::string path;
  Bytes raw;
};

void ReadShared(const Shared& shared, const TempDir& dir, Outcome& out) {
  CHECK_OR_RETURN(VyPakIsVydepotFile(shared.path.c_str()) == VYPAK_OK);
  Item* item = nullptr;
  CHECK_OR_RETURN(VyPakOpenItem(shared.path.c_str(), &item) == VYPAK_OK);
  char name[32] = {};
  uint32_t length = sizeof name;
  const VyPakStatus query = VyPakQueryItemValue(item, "name", 1, name, &length);
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  const VyPakStatus listed = VyPakGetItemFieldInfo(item, &count, &info);
  Bytes raw(shared.raw.size());
  uint32_t rawLength = static_cast<uint32_t>(raw.size());
  const VyPakStatus got = VyPakGetRawFileHere(item, raw.data(), &rawLength);
  const std::string restored = dir.Path("shared-restored");
  const VyPakStatus unpacked = VyPakUnpackageItem(item, restored.c_str());
  VyPakFreeItemFieldInfo(info);
  VyPakReleaseItem(item);
  CHECK_OR_RETURN(query == VYPAK_OK && std::strcmp(name, "shared.bin") == 0);
  CHECK_OR_RETURN(listed == VYPAK_OK && count == 2);
  CHECK_OR_RETURN(got == VYPAK_OK && raw == shared.raw);
  CHECK_OR_RETURN(unpacked == VYPAK_OK && test::ReadFileBytes(restored) == shared.raw);
}

// One round of a package's life on this thread's own files.
void OwnPackage(int thread, int round, const TempDir& dir, Outcome& out) {
  const Bytes raw = test::Pattern(1000 + 5000 * static_cast<size_t>(round), thread * 100 + round);
  const std::string src = dir.Path("src");
  const std::string pkg = dir.Path("pkg");
  const std::string restored = dir.Path("restored");
  test::WriteFileBytes(src, raw);

  Item* item = nullptr;
  CHECK_OR_RETURN(VyPakCreateFile(&item, src.c_str(), pkg.c_str()) == VYPAK_OK);
  const std::string tag = "thread " + std::to_string(thread) + " round " + std::to_string(round);
  const Bytes value = test::Pattern(64 + static_cast<size_t>(round), thread);
  VyPakStatus s = VyPakSetItemValue(item, "tag", 1, tag.c_str(), static_cast<uint32_t>(tag.size()));
  if (s == VYPAK_OK) s = VyPakSetItemValue(item, "data", 2, value.data(), 64u + round);
  if (s == VYPAK_OK) s = VyPakSaveItem(item);
  VyPakReleaseItem(item);
  CHECK_OR_RETURN(s == VYPAK_OK);

  item = nullptr;
  CHECK_OR_RETURN(VyPakOpenItem(pkg.c_str(), &item) == VYPAK_OK);
  std::string gotTag(tag.size() + 1, '\0');
  uint32_t length = static_cast<uint32_t>(gotTag.size());
  const VyPakStatus query = VyPakQueryItemValue(item, "tag", 1, gotTag.data(), &length);
  Bytes gotValue(value.size());
  length = static_cast<uint32_t>(gotValue.size());
  const VyPakStatus query2 = VyPakQueryItemValue(item, "data", 2, gotValue.data(), &length);
  const VyPakStatus unpacked = VyPakUnpackageItem(item, restored.c_str());
  VyPakReleaseItem(item);
  CHECK_OR_RETURN(query == VYPAK_OK && gotTag.c_str() == tag);
  CHECK_OR_RETURN(query2 == VYPAK_OK && gotValue == value);
  CHECK_OR_RETURN(unpacked == VYPAK_OK && test::ReadFileBytes(restored) == raw);

  // The same bytes from memory give the same package.
  Bytes buffer = raw;
  item = nullptr;
  const std::string fromBuffer = dir.Path("from-buffer");
  CHECK_OR_RETURN(VyPakCreateFileFromBuffer(&item, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                            fromBuffer.c_str()) == VYPAK_OK);
  Bytes back(raw.size());
  length = static_cast<uint32_t>(back.size());
  const VyPakStatus got = VyPakGetRawFileHere(item, back.data(), &length);
  VyPakReleaseItem(item);
  CHECK_OR_RETURN(got == VYPAK_OK && back == raw);
}

TEST(Concurrency, ThreadsWithTheirOwnPackagesAndOneSharedPackage) {
  TempDir sharedDir;
  Shared shared{sharedDir.Path("shared"), test::Pattern(70000, 99)};
  {
    Bytes buffer = shared.raw;
    Item* item = nullptr;
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                        shared.path.c_str()),
              VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item, "name", 1, "shared.bin", 10), VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item, "size", 2, "70000", 5), VYPAK_OK);
    ASSERT_EQ(VyPakSaveItem(item), VYPAK_OK);
    VyPakReleaseItem(item);
  }

  std::vector<Outcome> outcomes(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TempDir dir;
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds && outcomes[t].failure.empty(); ++round) {
        OwnPackage(t, round, dir, outcomes[t]);
        if (outcomes[t].failure.empty()) ReadShared(shared, dir, outcomes[t]);
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(outcomes[t].failure, "") << "thread " << t;
    EXPECT_GT(outcomes[t].checks, 0) << "thread " << t;
  }
}

// Saves of one package from several threads, each with its own item, while
// other threads read it: a save holds the package to itself while it
// writes, so every reader finds a whole package holding what one save
// wrote together (two fields set to one value), never a mix.
TEST(Concurrency, SavesOfOnePackageNeverShowAReaderAMix) {
  TempDir dir;
  const std::string path = dir.Path("contended.vypak");
  {
    Item* item = nullptr;
    Bytes raw = test::Pattern(3000);
    ASSERT_EQ(VyPakCreateFileFromBuffer(&item, raw.data(), 3000, path.c_str()), VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item, "x", 1, "start", 5), VYPAK_OK);
    ASSERT_EQ(VyPakSetItemValue(item, "y", 1, "start", 5), VYPAK_OK);
    ASSERT_EQ(VyPakSaveItem(item), VYPAK_OK);
    VyPakReleaseItem(item);
  }
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  std::vector<Outcome> outcomes(kWriters + kReaders);
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      Outcome& out = outcomes[w];
      for (int round = 0; round < 40; ++round) {
        // Values of different lengths, so that field areas grow and shrink.
        const std::string value = std::string(1 + (w * 7 + round) % 90, 'v') +
                                  std::to_string(w) + "." + std::to_string(round);
        const auto size = static_cast<uint32_t>(value.size());
        Item* item = nullptr;
        CHECK_OR_RETURN(VyPakOpenItem(path.c_str(), &item) == VYPAK_OK);
        const bool set = VyPakSetItemValue(item, "x", 1, value.data(), size) == VYPAK_OK &&
                         VyPakSetItemValue(item, "y", 1, value.data(), size) == VYPAK_OK;
        const VyPakStatus saved = VyPakSaveItem(item);
        VyPakReleaseItem(item);
        CHECK_OR_RETURN(set && saved == VYPAK_OK);
      }
      --writersLeft;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      Outcome& out = outcomes[kWriters + r];
      while (writersLeft > 0) {
        Item* item = nullptr;
        CHECK_OR_RETURN(VyPakOpenItem(path.c_str(), &item) == VYPAK_OK);
        char x[128] = {}, y[128] = {};
        uint32_t xl = sizeof x - 1, yl = sizeof y - 1;
        const bool read = VyPakQueryItemValue(item, "x", 1, x, &xl) == VYPAK_OK &&
                          VyPakQueryItemValue(item, "y", 1, y, &yl) == VYPAK_OK;
        VyPakReleaseItem(item);
        CHECK_OR_RETURN(read && std::strcmp(x, y) == 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Outcome& out : outcomes) EXPECT_EQ(out.failure, "");
}

}  // namespace
}  // namespace vypak
