// vypak.dll loads, and each function is found by name and by its ordinal.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

// Each name is looked up twice, by string and by ordinal, and the two addresses are compared.
// Mismatches are counted rather than ending the run, so one run reports them all, and the exit
// code is 0 only when the count stays zero.
int main() {
  HMODULE dll = LoadLibraryA("vypak.dll");
  if (dll == nullptr) {
    std::fprintf(stderr, "vypak.dll does not load (error %lu)\n", GetLastError());
    return 1;
  }
  // Ordinals follow the alphabetical order of the names.
  const char* names[] = {
      "VyPakCreateFile",        "VyPakCreateFileFromBuffer", "VyPakFreeItemFieldInfo",
      "VyPakGetItemFieldInfo",  "VyPakGetRawFileHere",       "VyPakIsVydepotFile",
      "VyPakIsVydepotHeaderBuffer", "VyPakOpenItem",         "VyPakQueryItemValue",
      "VyPakReleaseItem",       "VyPakSaveItem",             "VyPakSetItemValue",
      "VyPakUnpackageItem",
  };
  int failures = 0;
  for (WORD ordinal = 1; ordinal <= 13; ++ordinal) {
    // Ordinals start at 1 and the array at 0, so ordinal 13 checks names[12].
    const char* name = names[ordinal - 1];
    FARPROC byName = GetProcAddress(dll, name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    // The null test is needed because two failed lookups would compare equal.
    if (byName == nullptr || byName != byOrdinal) {
      std::fprintf(stderr, "%s: by name %p, by ordinal %u %p\n", name,
                   reinterpret_cast<void*>(byName), ordinal, reinterpret_cast<void*>(byOrdinal));
      ++failures;
    }
  }
  if (GetProcAddress(dll, MAKEINTRESOURCEA(14)) != nullptr) {
    std::fprintf(stderr, "vypak.dll has more than 13 exports\n");
    ++failures;
  }
  FreeLibrary(dll);
  if (failures == 0) std::printf("vypak.dll: 13 functions found by name and by ordinal\n");
  return failures == 0 ? 0 : 1;
}
