// Files past the 32-bit signed and unsigned limits: a 3 GiB source goes
// through the whole life of a package (positions beyond 2 GiB), and a
// source of 4 GiB + 1 byte is refused before any package is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vypak.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYPAK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VYPAK_TEST_SANITIZED 1
#endif
#endif

namespace vypak {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Bytes at offsets spread over the file, across the 2 GiB boundary.
std::vector<std::pair<uint64_t, uint8_t>> Samples(uint64_t size) {
  return {{0, 0x11},
          {32767, 0x22},
          {kGiB + 7, 0x33},
          {2 * kGiB - 1, 0x44},
          {2 * kGiB, 0x55},
          {size - 1, 0x66}};
}

// A sparse file of `size` bytes, zero but for the samples; false if the
// file system cannot hold it.
bool MakeSparse(const std::string& path, uint64_t size) {
  { std::ofstream(path, std::ios::binary); }
  std::error_code error;
  fs::resize_file(path, size, error);
  if (error) return false;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [offset, byte] : Samples(size)) {
    if (offset >= size) continue;
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(byte));
  }
  return static_cast<bool>(f);
}

uint8_t ByteAt(const std::string& path, uint64_t offset) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  return static_cast<uint8_t>(f.get());
}

// Where the big files go, or a reason to skip.
std::string SkipReason(const TempDir& dir) {
#if defined(VYPAK_TEST_SANITIZED)
  return "gigabytes of instrumented copies are for the plain native build";
#else
  std::error_code error;
  const fs::space_info space = fs::space(dir.Root(), error);
  if (error || space.available < 10 * kGiB) return "less than 10 GiB free for the big files";
  return "";
#endif
}

TEST(LargeFile, ThreeGiBSourceGoesThroughTheWholeLife) {
  TempDir dir;
  if (const std::string reason = SkipReason(dir); !reason.empty()) GTEST_SKIP() << reason;
  const uint64_t size = 3 * kGiB;
  const std::string src = dir.Path("src");
  const std::string pkg = dir.Path("pkg");
  const std::string out = dir.Path("out");
  if (!MakeSparse(src, size)) GTEST_SKIP() << "no sparse 3 GiB file here";

  Item* item = nullptr;
  ASSERT_EQ(VyPakCreateFile(&item, src.c_str(), pkg.c_str()), VYPAK_OK);
  fs::remove(src);
  EXPECT_EQ(fs::file_size(pkg), 16 + size);
  // Stored complemented, also past 2 GiB.
  for (const auto& [offset, byte] : Samples(size)) {
    EXPECT_EQ(ByteAt(pkg, 16 + offset), static_cast<uint8_t>(~byte)) << offset;
  }
  EXPECT_EQ(ByteAt(pkg, 16 + kGiB), 0xFF);

  // Fields go after the raw file, 3 GiB into the package.
  ASSERT_EQ(VyPakSetItemValue(item, "origin", 1, "C:\\big.bin", 10), VYPAK_OK);
  ASSERT_EQ(VyPakSetItemValue(item, "size", 2, "3GiB", 4), VYPAK_OK);
  ASSERT_EQ(VyPakSaveItem(item), VYPAK_OK);
  VyPakReleaseItem(item);
  EXPECT_EQ(fs::file_size(pkg), 16 + size + 2 * 73 + 14);

  EXPECT_EQ(VyPakIsVydepotFile(pkg.c_str()), VYPAK_OK);
  item = nullptr;
  ASSERT_EQ(VyPakOpenItem(pkg.c_str(), &item), VYPAK_OK);
  char origin[11];
  uint32_t length = sizeof origin;
  EXPECT_EQ(VyPakQueryItemValue(item, "origin", 1, origin, &length), VYPAK_OK);
  EXPECT_STREQ(origin, "C:\\big.bin");
  length = 0;
  EXPECT_EQ(VyPakGetRawFileHere(item, nullptr, &length), VYPAK_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, size);

  ASSERT_EQ(VyPakUnpackageItem(item, out.c_str()), VYPAK_OK);
  VyPakReleaseItem(item);
  fs::remove(pkg);
  EXPECT_EQ(fs::file_size(out), size);
  for (const auto& [offset, byte] : Samples(size)) EXPECT_EQ(ByteAt(out, offset), byte) << offset;
  EXPECT_EQ(ByteAt(out, kGiB), 0);
  fs::remove(out);
}

TEST(LargeFile, SourceOf4GiBAndOneByteIsRefused) {
  TempDir dir;
  const std::string src = dir.Path("src");
  const std::string pkg = dir.Path("pkg");
  if (!MakeSparse(src, 4 * kGiB + 1)) GTEST_SKIP() << "no sparse file of 4 GiB + 1 byte here";
  Item* item = reinterpret_cast<Item*>(uintptr_t{1});
  EXPECT_EQ(VyPakCreateFile(&item, src.c_str(), pkg.c_str()), VYPAK_ACCESS_ERROR);
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(test::FileExists(pkg));
  fs::remove(src);
}

}  // namespace
}  // namespace vypak
