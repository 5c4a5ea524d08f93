// Streaming copies: VyPakCreateFile, VyPakUnpackageItem and
// VyPakCreateFileFromBuffer beside the plain system calls that do the same
// I/O without the complement, and with the same flush (fdatasync of the new
// file, fsync of its folder); the copy loop without the flush, and what a
// flush costs on this machine, for reference.
//
// $VYPAK_BENCH_DIR/source.bin must exist (bench/run makes it, 512 MiB);
// $VYPAK_BENCH_BUFFER_MIB sets the size for VyPakCreateFileFromBuffer (256).
// Each repetition of a copy is one run into a new file, begun after sync();
// bench/run asks for many repetitions, interleaved at random, and takes the
// medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// Removes the file a repetition writes, so that it is new (a new file's
// folder is flushed too), then writes back every dirty page, so that no
// repetition pays for the write-back of the one before it.
void StartNew(const std::string& path) {
  ::unlink(path.c_str());
  ::sync();
}

// The package BM_UnpackageItem restores and whose raw file area
// BM_UnpackageItemFloor copies, made once.
const std::string& UnpackSource() {
  static const std::string path = [] {
    const std::string package = DataPath("io_unpack.vypak");
    Item* item = nullptr;
    if (VyPakCreateFile(&item, Source().c_str(), package.c_str()) != VYPAK_OK) {
      Fail("cannot create " + package);
    }
    VyPakReleaseItem(item);
    return package;
  }();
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
  StartNew(package);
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

// The copy loop from `skip` bytes into `from` to a new file, made durable
// as the library makes it, or not.
void CopyFloor(benchmark::State& state, const std::string& from, off_t skip, const char* to,
               bool durable) {
  const std::string copy = DataPath(to);
  PageBuffer buffer(kCopyChunk);
  StartNew(copy);
  for (auto _ : state) {
    if (!CopyLoop(from.c_str(), copy.c_str(), buffer.data(), kCopyChunk, skip, durable)) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * FileSize(Source()));
}

void BM_CreateFileFloor(benchmark::State& state) {
  CopyFloor(state, Source(), 0, "io_copy_create.bin", true);
}

// The same copy left in the page cache: what the copy costs without the flush.
void BM_CopyLoopNoFlush(benchmark::State& state) {
  CopyFloor(state, Source(), 0, "io_copy_plain.bin", false);
}

void BM_UnpackageItem(benchmark::State& state) {
  const std::string restored = DataPath("io_restored.bin");
  Item* item = nullptr;
  if (VyPakOpenItem(UnpackSource().c_str(), &item) != VYPAK_OK) {
    state.SkipWithError("VyPakOpenItem failed");
    return;
  }
  StartNew(restored);
  for (auto _ : state) {
    if (VyPakUnpackageItem(item, restored.c_str()) != VYPAK_OK) {
      state.SkipWithError("VyPakUnpackageItem failed");
      break;
    }
  }
  VyPakReleaseItem(item);
  state.SetBytesProcessed(state.iterations() * FileSize(Source()));
}

// The raw file area of the package BM_UnpackageItem restores.
void BM_UnpackageItemFloor(benchmark::State& state) {
  CopyFloor(state, UnpackSource(), 16, "io_copy_unpack.bin", true);
}

size_t BufferBytes() { return EnvNumber("VYPAK_BENCH_BUFFER_MIB", 256) << 20; }

void BM_CreateFileFromBuffer(benchmark::State& state) {
  const std::string package = DataPath("io_buffer.vypak");
  PageBuffer data(BufferBytes());
  StartNew(package);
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

// One memcpy of the buffer, then one write of it `at` bytes into a new file
// (after as many bytes of header), made durable as the library makes it.
void BufferFloor(benchmark::State& state, const char* name, size_t at) {
  const std::string copy = DataPath(name);
  PageBuffer data(BufferBytes());
  PageBuffer staging(BufferBytes());
  const uint8_t header[16] = {};
  StartNew(copy);
  for (auto _ : state) {
    std::memcpy(staging.data(), data.data(), data.size());
    benchmark::ClobberMemory();
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, header, at) == static_cast<ssize_t>(at) &&
              ::write(fd, staging.data(), staging.size()) ==
                  static_cast<ssize_t>(staging.size()) &&
              ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || !FlushFolderOf(copy)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_CreateFileFromBufferFloor(benchmark::State& state) {
  BufferFloor(state, "io_buffer_copy.bin", 0);
}

// The write 16 bytes into the file, as the package's raw file area is: the
// kernel's copy into the page cache is then out of step with a page-aligned
// buffer.
void BM_CreateFileFromBufferFloorAt16(benchmark::State& state) {
  BufferFloor(state, "io_buffer_copy16.bin", 16);
}

using Clock = std::chrono::steady_clock;

// What one flush costs here: fdatasync after `bytes` written over the start
// of a file whose blocks exist (the write not timed).
void FlushAfterWrite(benchmark::State& state, size_t bytes) {
  const std::string path = DataPath("io_flush_" + std::to_string(bytes) + ".bin");
  PageBuffer data(bytes);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || ::pwrite(fd, data.data(), bytes, 0) != static_cast<ssize_t>(bytes)) {
    Fail("cannot write " + path);
  }
  ::sync();
  for (auto _ : state) {
    if (::pwrite(fd, data.data(), bytes, 0) != static_cast<ssize_t>(bytes)) Fail("write failed");
    const auto start = Clock::now();
    if (::fdatasync(fd) != 0) Fail("fdatasync failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  ::close(fd);
}

void BM_FlushAfter4KiB(benchmark::State& state) { FlushAfterWrite(state, 4096); }
void BM_FlushAfter64MiB(benchmark::State& state) { FlushAfterWrite(state, 64 << 20); }

// An fsync of a folder in which a file has just been made (as after a
// create; making the file is not timed).
void BM_FlushFolder(benchmark::State& state) {
  const std::string folder = DataPath("io_flush_folder");
  ::mkdir(folder.c_str(), 0777);
  ::sync();
  int made = 0;
  for (auto _ : state) {
    const std::string file = folder + "/" + std::to_string(made++);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) Fail("cannot create " + file);
    ::close(fd);
    const auto start = Clock::now();
    if (!FlushFolderOf(file)) Fail("cannot flush " + folder);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  while (made > 0) ::unlink((folder + "/" + std::to_string(--made)).c_str());
}

BENCHMARK(BM_CreateFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CopyLoopNoFlush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UnpackageItem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_UnpackageItemFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFromBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFromBufferFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CreateFileFromBufferFloorAt16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FlushAfter4KiB)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(16);
BENCHMARK(BM_FlushAfter64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FlushFolder)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(16);

}  // namespace
}  // namespace vypak_bench

BENCHMARK_MAIN();
