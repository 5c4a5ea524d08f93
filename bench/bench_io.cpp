// Streaming copies: VyPakCreateFile, VyPakUnpackageItem and
// VyPakCreateFileFromBuffer beside the plain system calls that do the same
// I/O without the complement.
//
// $VYPAK_BENCH_DIR/source.bin must exist (bench/run makes it, 512 MiB);
// $VYPAK_BENCH_BUFFER_MIB sets the size for VyPakCreateFileFromBuffer (256).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common.h"
#include "vypak.h"

namespace vypak_bench {
namespace {

constexpr size_t kCopyChunk = 32767;  // the library's copy buffer

const std::string& Source() {
  static const std::string path = DataPath("source.bin");
  return path;
}

int64_t FileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("missing " + path);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

void BM_CreateFile(benchmark::State& state) {
  const std::string package = DataPath("io_package.vypak");
  for (auto _ : state) {
    Item* item = nullptr;
    if (VyPakCreateFile(&item, Source().c_str(), package.c_str()) != VYPAK_OK) {
      state.SkipWithError("VyPakCreateFile failed");
      break;
    }
    VyPakReleaseItem(item);
  }
  state.SetBytesProcessed(state.iterations() * FileSize(Source()));
}

void BM_CreateFileFloor(benchmark::State& state) {
  const std::string copy = DataPath("io_copy_create.bin");
  PageBuffer buffer(kCopyChunk);
  for (auto _ : state) {
    if (!CopyLoop(Source().c_str(), copy.c_str(), buffer.data(), kCopyChunk)) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * FileSize(Source()));
}

void BM_UnpackageItem(benchmark::State& state) {
  const std::string package = DataPath("io_unpack.vypak");
  const std::string restored = DataPath("io_restored.bin");
  Item* item = nullptr;
  if (VyPakCreateFile(&item, Source().c_str(), package.c_str()) != VYPAK_OK) {
    state.SkipWithError("VyPakCreateFile failed");
    return;
  }
  for (auto _ : state) {
    if (VyPakUnpackageItem(item, restored.c_str()) != VYPAK_OK) {
      state.SkipWithError("VyPakUnpackageItem failed");
      break;
    }
  }
  VyPakReleaseItem(item);
  state.SetBytesProcessed(state.iterations() * FileSize(Source()));
}

void BM_UnpackageItemFloor(benchmark::State& state) {
  // The raw file area of the package BM_UnpackageItem restores.
  const std::string package = DataPath("io_unpack.vypak");
  const std::string copy = DataPath("io_copy_unpack.bin");
  PageBuffer buffer(kCopyChunk);
  for (auto _ : state) {
    if (!CopyLoop(package.c_str(), copy.c_str(), buffer.data(), kCopyChunk, 16)) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * FileSize(Source()));
}

size_t BufferBytes() { return EnvNumber("VYPAK_BENCH_BUFFER_MIB", 256) << 20; }

void BM_CreateFileFromBuffer(benchmark::State& state) {
  const std::string package = DataPath("io_buffer.vypak");
  PageBuffer data(BufferBytes());
  for (auto _ : state) {
    Item* item = nullptr;
    if (VyPakCreateFileFromBuffer(&item, data.data(), static_cast<uint32_t>(data.size()),
                                  package.c_str()) != VYPAK_OK) {
      state.SkipWithError("VyPakCreateFileFromBuffer failed");
      break;
    }
    VyPakReleaseItem(item);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// One memcpy of the buffer, then one write of it.
void BM_CreateFileFromBufferFloor(benchmark::State& state) {
  const std::string copy = DataPath("io_buffer_copy.bin");
  PageBuffer data(BufferBytes());
  PageBuffer staging(BufferBytes());
  for (auto _ : state) {
    std::memcpy(staging.data(), data.data(), data.size());
    benchmark::ClobberMemory();
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && ::write(fd, staging.data(), staging.size()) ==
                                   static_cast<ssize_t>(staging.size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_CreateFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateFileFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnpackageItem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnpackageItemFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateFileFromBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateFileFromBufferFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vypak_bench

BENCHMARK_MAIN();
