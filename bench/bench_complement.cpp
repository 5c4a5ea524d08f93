// ComplementBytes beside memcpy of the same size, in and out of the caches.
#include <benchmark/benchmark.h>

#include <cstring>

#include "common.h"
#include "format/complement.h"

namespace vypak_bench {
namespace {

void BM_ComplementBytes(benchmark::State& state) {
  PageBuffer data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    vypak::ComplementBytes(data.data(), data.size());
    // Makes the compiler treat the bytes as read, so the in-place stores cannot be dropped as
    // unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Two buffers make the memory touched twice the argument, 64 KiB at the smaller size, though the
// bytes are counted once.
void BM_Memcpy(benchmark::State& state) {
  PageBuffer from(static_cast<size_t>(state.range(0)));
  PageBuffer to(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 32 << 10 is 32768 bytes and 64 << 20 is 67108864.
BENCHMARK(BM_ComplementBytes)->Arg(32 << 10)->Arg(64 << 20);
BENCHMARK(BM_Memcpy)->Arg(32 << 10)->Arg(64 << 20);

}  // namespace
}  // namespace vypak_bench

BENCHMARK_MAIN();
