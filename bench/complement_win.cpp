// ComplementBytes beside memcpy, for the Windows build, which has no
// benchmark library: each size is timed in several rounds and the median
// rate of each is printed.
//
//   vypak_bench_complement_win [ROUNDS] [MIN_MS]
//
// Output: one line per run, "<what> <bytes> <MB/s>", with <what> being
// ComplementBytes or memcpy.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/complement.h"

namespace {

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

unsigned char* PageBuffer(size_t size) {
  auto* p = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (p == nullptr) {
    std::fprintf(stderr, "out of memory\n");
    std::exit(2);
  }
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 131 + 7);
  return p;
}

// The median over `rounds` of the rate of `work`, each round repeating it for
// at least `minSeconds`.
template <typename Work>
double MedianRate(size_t bytes, int rounds, double minSeconds, Work&& work) {
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    long long passes = 0;
    const double start = Seconds();
    double elapsed = 0;
    do {
      work();
      asm volatile("" ::: "memory");
      ++passes;
      elapsed = Seconds() - start;
    } while (elapsed < minSeconds);
    rates.push_back(static_cast<double>(bytes) * static_cast<double>(passes) / elapsed / 1e6);
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const double minSeconds = (argc > 2 ? std::atof(argv[2]) : 200) / 1000;
  for (const size_t bytes : {size_t{32} << 10, size_t{64} << 20}) {
    unsigned char* from = PageBuffer(bytes);
    unsigned char* to = PageBuffer(bytes);
    const double complement =
        MedianRate(bytes, rounds, minSeconds, [&] { vypak::ComplementBytes(from, bytes); });
    const double copy =
        MedianRate(bytes, rounds, minSeconds, [&] { std::memcpy(to, from, bytes); });
    std::printf("ComplementBytes %zu %.1f\n", bytes, complement);
    std::printf("memcpy %zu %.1f\n", bytes, copy);
    VirtualFree(from, 0, MEM_RELEASE);
    VirtualFree(to, 0, MEM_RELEASE);
  }
  return 0;
}
