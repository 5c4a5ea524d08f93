// Writes a store of small packages for the listing benchmark: COUNT
// packages of a 4 KiB raw file and 8 text fields, 1,000 to a folder.
//
//   vypak_bench_make_store FOLDER COUNT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vypak.h"

// Builds each package in one pass of the loop: fill the raw buffer, create the package from it,
// set its fields, save, release. All random draws come from one generator in loop order, so an
// added or removed draw changes every later package. The first failed create or save ends the run
// with status 1, leaving the packages already written in place.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vypak_bench_make_store FOLDER COUNT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  // The fixed seed gives the same package contents on every run with the same COUNT.
  std::mt19937 random(42);
  std::vector<unsigned char> raw(4096);
  const char* const origins[] = {"mail-gateway", "web-proxy", "endpoint", "upload"};
  for (unsigned long i = 0; i < count; ++i) {
    // Integer division groups the packages: number 2500 becomes d2/p2500.vypak.
    const std::filesystem::path folder = root / ("d" + std::to_string(i / 1000));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / ("p" + std::to_string(i) + ".vypak")).string();
    for (auto& b : raw) b = static_cast<unsigned char>(random());
    Item* item = nullptr;
    if (VyPakCreateFileFromBuffer(&item, raw.data(), static_cast<uint32_t>(raw.size()),
                                  path.c_str()) != VYPAK_OK) {
      std::fprintf(stderr, "%s: cannot be created\n", path.c_str());
      return 1;
    }
    // The sha256 value is one hex digit repeated 64 times, not a hash of the raw file: package 10
    // gets 64 times "a".
    const std::string values[8] = {
        std::string(64, "0123456789abcdef"[i % 16]),
        origins[i % 4],
        "sample-" + std::to_string(i),
        std::to_string(1700000000 + i),
        "Trojan.Generic." + std::to_string(random() % 1000),
        "quarantined",
        "host-" + std::to_string(i % 97),
        "analyst note for package " + std::to_string(i),
    };
    const char* const names[8] = {"sha256", "origin", "name", "time",
                                  "detection", "state", "host", "note"};
    for (int f = 0; f < 8; ++f) {
      VyPakSetItemValue(item, names[f], 1, values[f].data(),
                        static_cast<uint32_t>(values[f].size()));
    }
    // The status is kept so that the item is released whether or not the save succeeded.
    const VyPakStatus saved = VyPakSaveItem(item);
    VyPakReleaseItem(item);
    if (saved != VYPAK_OK) {
      std::fprintf(stderr, "%s: cannot be saved\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
