// Streaming copies: VyPakCreateFile, VyPakUnpackageItem and
// VyPakCreateFileFromBuffer beside the plain system calls that do the same
// I/O without the complement.
//
// $VYPAK_BENCH_DIR/source.bin must exist (bench/run makes it, 512 MiB);
// $VYPAK_BENCH_BUFFER_MIB sets the size for VyPakCreateFileFromBuffer (256).
// Each repetition is one run, begun after sync(); bench/run asks for many
// repetitions, interleaved at random, and takes the medians.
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

// Writes back every dirty page first, so that no repetition pays for the
// write-back of the one before it.
void StartClean() { ::sync(); }

int64_t FileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("missing " + path);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

void BM_CreateFile(benchmark::State& state) {
  const std::string package = DataPath("io_package.vypak");
  StartClean();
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
  StartClean();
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
  StartClean();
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
  StartClean();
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
  StartClean();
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
  StartClean();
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

// The same, with the write 16 bytes into the file as the package's raw file
// area is: the kernel's copy into the page cache is then out of step with a
// page-aligned buffer.
void BM_CreateFileFromBufferFloorAt16(benchmark::State& state) {
  const std::string copy = DataPath("io_buffer_copy16.bin");
  PageBuffer data(BufferBytes());
  PageBuffer staging(BufferBytes());
  const uint8_t header[16] = {};
  StartClean();
  for (auto _ : state) {
    std::memcpy(staging.data(), data.data(), data.size());
    benchmark::ClobberMemory();
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    const bool ok = fd >= 0 && ::write(fd, header, sizeof header) == sizeof header &&
                    ::write(fd, staging.data(), staging.size()) ==
                        static_cast<ssize_t>(staging.size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_CreateFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UnpackageItem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UnpackageItemFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFromBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFromBufferFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFromBufferFloorAt16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace vypak_bench

BENCHMARK_MAIN();
