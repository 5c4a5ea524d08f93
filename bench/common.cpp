/*
 * Prepares the data the benchmarks run on and provides the plain file operations they are compared
 * with. Names from a seeded generator feed the package writer, which creates a package, sets one
 * value per name and saves it once. The copy loop moves bytes through the caller's buffer and,
 * when asked, flushes the file and then its folder. Setup errors end the program, while the copy
 * and flush helpers return false so that the caller can report them.
 */
#include "common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <unordered_set>

#include "vypak.h"

namespace vypak_bench {

std::string DataDir() {
  const char* dir = std::getenv("VYPAK_BENCH_DIR");
  return dir && *dir ? dir : ".";
}

std::string DataPath(const std::string& name) { return DataDir() + "/" + name; }

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  // An empty variable counts as unset; text that does not start with a number gives 0, not the
  // fallback.
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Names are drawn one after another, so with the same seed a shorter list is the start of a longer
// one; bench_memory.cpp relies on this to get a name its package holds.
std::vector<std::string> RandomNames(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(8, 32);
  std::uniform_int_distribution<int> letter(' ', '~');
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  names.reserve(count);
  while (names.size() < count) {
    std::string name(static_cast<size_t>(length(random)), ' ');
    for (char& c : name) c = static_cast<char>(letter(random));
    // A repeated name is dropped and drawn again; the set keeps its own copy, so moving the string
    // is harmless.
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

PageBuffer::PageBuffer(size_t size)
    : data_(static_cast<uint8_t*>(::operator new(size, std::align_val_t{4096}))), size_(size) {
  // Writing every byte makes the pages resident; the values wrap at 256, so they begin 7, 138, 13.
  for (size_t i = 0; i < size; ++i) data_[i] = static_cast<uint8_t>(i * 131 + 7);
}

PageBuffer::~PageBuffer() { ::operator delete(data_, std::align_val_t{4096}); }

void WriteFieldPackage(const std::string& path, const std::vector<std::string>& names) {
  std::vector<uint8_t> raw(1024, 0x5A);
  ::unlink(path.c_str());  // the library does not truncate an older, longer file
  Item* item = nullptr;
  if (VyPakCreateFileFromBuffer(&item, raw.data(), static_cast<uint32_t>(raw.size()),
                                path.c_str()) != VYPAK_OK) {
    Fail("cannot create " + path);
  }
  uint8_t value[16];
  for (size_t i = 0; i < names.size(); ++i) {
    // Field 1 holds 1 to 16; sums past 255 wrap to 0.
    for (size_t k = 0; k < sizeof value; ++k) value[k] = static_cast<uint8_t>(i + k);
    if (VyPakSetItemValue(item, names[i].c_str(), 3, value, sizeof value) != VYPAK_OK) {
      Fail("cannot set a field");
    }
  }
  if (VyPakSaveItem(item) != VYPAK_OK) Fail("cannot save " + path);
  VyPakReleaseItem(item);
}

bool CopyLoop(const char* from, const char* to, uint8_t* buffer, size_t chunk, off_t skip,
              bool durable) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  if (skip != 0 && ::lseek(in, skip, SEEK_SET) != skip) {
    ::close(in);
    return false;
  }
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  const int out = ::open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer, chunk);
    if (got <= 0) {
      // Zero is the end of the file and a success; a negative result is a read error.
      ok = got == 0;
      break;
    }
    // A short write counts as failure and is not resumed.
    if (::write(out, buffer, static_cast<size_t>(got)) != got) {
      ok = false;
      break;
    }
  }
  ok = ok && (!durable || ::fdatasync(out) == 0);
  ::close(in);
  ::close(out);
  return ok && (!durable || FlushFolderOf(to));
}

bool FlushFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Keeping the slash makes "/a" give "/" rather than an empty path; a bare name gives ".".
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) Fail("cannot open " + path);
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "bench: %s\n", message.c_str());
  std::exit(2);
}

}  // namespace vypak_bench
