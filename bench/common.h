// Helpers shared by the native benchmark programs: where the data lives,
// random field names, and packages with many fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

namespace vypak_bench {

// The folder for data files: $VYPAK_BENCH_DIR, else the current folder.
std::string DataDir();
std::string DataPath(const std::string& name);

// An integer from the environment, or `fallback` when unset.
uint64_t EnvNumber(const char* name, uint64_t fallback);

// `count` distinct names of 8 to 32 random printable characters (space to
// tilde), in random order, from a fixed seed.
std::vector<std::string> RandomNames(size_t count, uint32_t seed);

// A buffer aligned to a page and touched, so that timing sees no page faults.
class PageBuffer {
 public:
  explicit PageBuffer(size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
};

// Writes a package at `path` holding a 1 KiB raw file and one 16-byte value
// for each name, set in the given order and saved (so stored in name order).
// Exits the program on failure.
void WriteFieldPackage(const std::string& path, const std::vector<std::string>& names);

// The plain copy loop the library's streaming copies are measured against:
// read and write through a page-aligned buffer of `chunk` bytes, with the same
// open flags (sequential read; write without truncation), starting `skip`
// bytes into `from`.  `durable` adds the library's flush: fdatasync of `to`,
// then an fsync of its folder.  False on failure.
bool CopyLoop(const char* from, const char* to, uint8_t* buffer, size_t chunk, off_t skip = 0,
              bool durable = false);

// fsync of the folder that holds `path`.  False on failure.
bool FlushFolderOf(const std::string& path);

// Reads a whole file into memory; exits on failure.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Prints a message and exits with status 2.
[[noreturn]] void Fail(const std::string& message);

}  // namespace vypak_bench
