// A C++ program with a vypak::Item of its own, linked with libvypak.a.  The
// library's insides live in that namespace too; its items must be destroyed
// by its own code, never by the program's destructor or the program's copy
// of std::unique_ptr<vypak::Item>, also when an allocation fails inside
// VyPakOpenItem.  The program's operator new fails on demand, and the static
// library's allocations come to it.
//
//   vypak_clash PACKAGE
#include <vypak.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
// Allocations left before the next one fails; negative: none fails.
long allocations_left = -1;
int foreign_destructions = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (allocations_left == 0) {
    allocations_left = -1;
    throw std::bad_alloc();
  }
  if (allocations_left > 0) --allocations_left;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vypak {
// The program's own item, destroyed inline and through its own unique_ptr;
// run on anything else, its destructor sees another mark.
struct Item {
  static const std::uint32_t kMark = 0x6d696e65;
  std::uint32_t mark;
  std::uint32_t padding[15];
  Item() : mark(kMark), padding() {}
  ~Item() {
    if (mark != kMark) {
      std::fprintf(stderr, "clash: the program's vypak::Item destructor ran on an object it did not make\n");
      ++foreign_destructions;
    }
    mark = 0;
  }
};
}  // namespace vypak

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vypak_clash PACKAGE\n");
    return 2;
  }
  std::unique_ptr<vypak::Item> mine(new vypak::Item);

  char data[] = "raw bytes";
  ::Item* item = nullptr;
  if (VyPakCreateFileFromBuffer(&item, data, sizeof data, argv[1]) != VYPAK_OK ||
      VyPakSetItemValue(item, "origin", VYPAK_TYPE_TEXT, "clash", 5) != VYPAK_OK ||
      VyPakSetItemValue(item, "digest", VYPAK_TYPE_BYTES, "\x01\x02", 2) != VYPAK_OK ||
      VyPakSaveItem(item) != VYPAK_OK) {
    std::fprintf(stderr, "clash: FAILED: the package could not be made\n");
    return 1;
  }
  VyPakReleaseItem(item);

  // Each allocation of the open in turn fails, until the open needs no more.
  int failed_opens = 0;
  VyPakStatus status = VYPAK_OUT_OF_MEMORY;
  for (long n = 0; n < 1000 && status == VYPAK_OUT_OF_MEMORY; ++n) {
    allocations_left = n;
    item = nullptr;
    status = VyPakOpenItem(argv[1], &item);
    allocations_left = -1;
    if (status == VYPAK_OUT_OF_MEMORY) {
      ++failed_opens;
      if (item != nullptr) {
        std::fprintf(stderr, "clash: FAILED: a failed open handed out an item\n");
        return 1;
      }
    }
  }
  if (status != VYPAK_OK || failed_opens == 0) {
    std::fprintf(stderr, "clash: FAILED: the open ended with status %s after %d failed allocations\n",
                 VyPakStatusName(status), failed_opens);
    return 1;
  }
  char text[8] = {};
  std::uint32_t length = sizeof text;
  if (VyPakQueryItemValue(item, "origin", VYPAK_TYPE_TEXT, text, &length) != VYPAK_OK) {
    std::fprintf(stderr, "clash: FAILED: the opened item lost its field\n");
    return 1;
  }
  VyPakReleaseItem(item);
  mine.reset();
  if (foreign_destructions != 0) {
    std::fprintf(stderr, "clash: FAILED: %d of the library's objects met the program's destructor\n",
                 foreign_destructions);
    return 1;
  }
  std::printf("clash: ok: %d opens failed for memory, the program's own Item destroyed only its own\n",
              failed_opens);
  return 0;
}
