// The memory an open item takes, beside the size of its field area on disk.
//
//   vypak_bench_memory FIELDS [FOLDER]
//
// Writes a package of FIELDS random names with 16-byte values (in a child
// process, so that this one's heap stays untouched), then opens it here and
// makes one query, so that any lookup index exists.  Prints one JSON object:
// the field area's size, the growth of the resident set's peak (VmHWM, reset
// through /proc/self/clear_refs before the open, measured from VmRSS) and the
// growth of the heap in use (mallinfo2: arena bytes in use plus mmap'd
// blocks).
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common.h"
#include "vypak.h"

namespace {

// A "VmXXX:  N kB" line of /proc/self/status, in bytes.
long long StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key) + 1) * 1024;
  }
  return -1;
}

long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vypak_bench_memory FIELDS [FOLDER]\n");
    return 2;
  }
  const size_t count = std::strtoul(argv[1], nullptr, 10);
  const std::string folder = argc > 2 ? argv[2] : vypak_bench::DataDir();
  const std::string path = folder + "/memory_" + std::to_string(count) + ".vypak";
  std::string name;
  {
    const pid_t child = fork();
    if (child == 0) {
      vypak_bench::WriteFieldPackage(path, vypak_bench::RandomNames(count, 11));
      std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      vypak_bench::Fail("cannot write " + path);
    }
    name = vypak_bench::RandomNames(1, 11)[0];  // one name the package holds
  }

  const long long fieldArea = static_cast<long long>(count) * (73 + 16);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long rssBefore = StatusBytes("VmRSS:");
  const long long heapBefore = HeapInUse();

  Item* item = nullptr;
  if (VyPakOpenItem(path.c_str(), &item) != VYPAK_OK) vypak_bench::Fail("cannot open " + path);
  unsigned char value[16];
  uint32_t length = sizeof value;
  if (VyPakQueryItemValue(item, name.c_str(), 3, value, &length) != VYPAK_OK) {
    vypak_bench::Fail("query failed");
  }
  const long long peak = StatusBytes("VmHWM:") - rssBefore;
  const long long heap = HeapInUse() - heapBefore;
  VyPakReleaseItem(item);
  std::remove(path.c_str());

  std::printf(
      "{\"fields\": %zu, \"field_area_bytes\": %lld, \"peak_rss_growth_bytes\": %lld, "
      "\"heap_in_use_growth_bytes\": %lld}\n",
      count, fieldArea, peak, heap);
  return 0;
}
