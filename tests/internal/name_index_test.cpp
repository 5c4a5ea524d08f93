// The name index's hash: names that differ in a few bytes only (made from a
// counter, or sharing most of 64 bytes) must spread over the slots as random
// names do, or lookups on such tables walk long runs of full slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "item/name_index.h"

namespace vypak {
namespace {

struct Spread {
  double meanProbe;       // slots looked at per name, entering them one by one
  size_t longestProbe;
  size_t sharedHashes;    // names whose whole hash another name has too
};

// Enters every name as the index does (linear probing from the hash's low
// bits, slots at least twice the names) and measures the runs.
Spread SpreadOf(const std::vector<std::string>& names) {
  size_t slots = 16;
  while (slots < 2 * names.size()) slots *= 2;
  std::vector<bool> full(slots, false);
  std::unordered_map<uint32_t, size_t> seen;
  size_t total = 0, longest = 0, shared = 0;
  for (const std::string& name : names) {
    const uint32_t hash = NameIndex::Hash(name);
    size_t i = hash & (slots - 1);
    size_t probe = 1;
    for (; full[i]; i = (i + 1) & (slots - 1)) ++probe;
    full[i] = true;
    total += probe;
    longest = std::max(longest, probe);
    const size_t times = ++seen[hash];
    shared += times == 2 ? 2 : times > 2 ? 1 : 0;
  }
  return {static_cast<double>(total) / static_cast<double>(names.size()), longest, shared};
}

std::vector<std::string> Names(size_t count, const std::function<std::string(size_t)>& make) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(make(i));
  return names;
}

std::string Printf(const char* format, size_t i) {
  char name[80];
  std::snprintf(name, sizeof name, format, static_cast<unsigned>(i));
  return name;
}

TEST(NameIndexHash, NamesThatDifferInFewBytesSpreadLikeRandomOnes) {
  constexpr size_t kCount = 100000;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV";  // 48
  struct Case {
    const char* what;
    std::function<std::string(size_t)> make;
  };
  const Case cases[] = {
      {"a counter after a start", [](size_t i) { return Printf("field.%07u", i); }},
      {"a counter, then a shared end", [](size_t i) { return Printf("%07u.value", i); }},
      {"a counter in 4 bytes", [](size_t i) { return Printf("%04x", i); }},
      {"a counter between 28 and 29 shared bytes of 64",
       [](size_t i) {
         return std::string(28, 'q') + Printf("%07u", i) + std::string(29, 'q');
       }},
      {"a counter ending 64 bytes",
       [](size_t i) { return std::string(57, 'q') + Printf("%07u", i); }},
      {"one to three letters",
       [&alphabet](size_t i) {
         std::string name;
         for (size_t k = i + 1; k > 0; k = (k - 1) / alphabet.size()) {
           name += alphabet[(k - 1) % alphabet.size()];
         }
         return name;
       }},
      {"counters of every length", [](size_t i) { return std::to_string(i); }},
      {"two bytes at the ends of two words",
       [](size_t i) {
         std::string name(16, 'a');
         name[7] = static_cast<char>(0x80 | (i & 0x7F));
         name[15] = static_cast<char>(0x80 | ((i >> 7) & 0x7F));
         name[3] = static_cast<char>('a' + (i >> 14));
         return name;
       }},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = Names(kCount, c.make);
    const Spread spread = SpreadOf(names);
    // Random hashes here (2^18 slots, 38% full) give a mean near 1.3 and a
    // longest run near 20; a hash that clusters gives several times that.
    EXPECT_LT(spread.meanProbe, 1.5) << c.what;
    EXPECT_LE(spread.longestProbe, 48u) << c.what;
    // About one name in 100,000 shares its 32 bits by chance.
    EXPECT_LE(spread.sharedHashes, 12u) << c.what;
  }
}

}  // namespace
}  // namespace vypak
