// The library's save of one text field, as a process of its own: the floor
// of `vypak set PACKAGE NAME --text VALUE`, which should copy nothing more.
//
//   vypak_bench_set_floor PACKAGE NAME VALUE
#include <cstdio>
#include <cstring>

#include "vypak.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vypak_bench_set_floor PACKAGE NAME VALUE\n");
    return 2;
  }
  Item* item = nullptr;
  VyPakStatus s = VyPakOpenItem(argv[1], &item);
  if (s == VYPAK_OK) {
    s = VyPakSetItemValue(item, argv[2], VYPAK_TYPE_TEXT, argv[3],
                          static_cast<uint32_t>(std::strlen(argv[3])));
  }
  if (s == VYPAK_OK) s = VyPakSaveItem(item);
  VyPakReleaseItem(item);
  if (s != VYPAK_OK) std::fprintf(stderr, "vypak_bench_set_floor: %s: status %d\n", argv[1], s);
  return s == VYPAK_OK ? 0 : 1;
}
