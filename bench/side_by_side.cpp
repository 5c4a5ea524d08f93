// Every library operation beside its floor, in one program built natively
// and for Windows (run under Wine), so that the two columns of the report
// come from the same code.  The floors are the plain system calls with the
// library's own open flags: open/read/write/lseek on POSIX, CreateFileA,
// ReadFile, WriteFile and SetFilePointerEx on Windows, and the library's
// flushes: fdatasync of the file and fsync of a new file's folder on POSIX,
// FlushFileBuffers on Windows (which flushes no folder).
//
//   vypak_bench_side DATA_DIR FIELDS REPS MIN_MS FILE_MIB BUFFER_MIB STORE [counter|fields]
//
// FIELDS lists the field counts ("10000,100000,1000000"), REPS is the number
// of repetitions (the median is printed), MIN_MS the least time one
// repetition of a short operation runs for, FILE_MIB and BUFFER_MIB the sizes
// of the streaming copies, STORE the number of small packages.  Field names
// are random printable strings of 8 to 32 bytes; "counter" names them from a
// counter instead and measures only the field figures, "fields" measures
// only those with random names.  Output: one
// line "<what>/<size> <ns>" per figure.  Repetitions of an operation and of
// its floor alternate, so that both see the same state of the caches and of
// write-back.  Every save changes something (a save with no change writes
// nothing), and every save's floor is the new header and field area written
// once into the same file and one flush.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "vypak.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using Name = std::array<char, 72>;  // zero-terminated, laid out side by side

constexpr size_t kChunk = 32767;
constexpr int32_t kType = 3;
constexpr size_t kValueSize = 16;
constexpr size_t kEntry = 73 + kValueSize;
constexpr int kBatch = 16;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "bench: %s\n", message.c_str());
  std::exit(2);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- The floors' system calls -------------------------------------------

#if defined(_WIN32)
using Handle = HANDLE;
const Handle kNoHandle = INVALID_HANDLE_VALUE;
Handle OpenRead(const std::string& path, bool sequential) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr);
}
Handle OpenUpdate(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
Handle OpenCreate(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
long ReadSome(Handle h, void* buffer, size_t size) {
  DWORD n = 0;
  return ReadFile(h, buffer, static_cast<DWORD>(size), &n, nullptr) ? static_cast<long>(n) : -1;
}
bool WriteAll(Handle h, const void* buffer, size_t size) {
  DWORD n = 0;
  return WriteFile(h, buffer, static_cast<DWORD>(size), &n, nullptr) && n == size;
}
bool SeekTo(Handle h, uint64_t offset) {
  LARGE_INTEGER d;
  d.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(h, d, nullptr, FILE_BEGIN);
}
bool CutAt(Handle h, uint64_t size) { return SeekTo(h, size) && SetEndOfFile(h); }
void CloseFile(Handle h) { CloseHandle(h); }
bool FlushFile(Handle h) { return FlushFileBuffers(h); }
bool FlushFolderOf(const std::string&) { return true; }
uint8_t* PageAlloc(size_t size) {
  auto* p = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (p == nullptr) Fail("out of memory");
  return p;
}
void PageFree(uint8_t* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }
// Memory as the library takes its large arrays (from 1 MiB on; the floors
// that use it are of larger arrays).
uint8_t* ArrayAlloc(size_t size) { return PageAlloc(size); }
void ArrayFree(uint8_t* p, size_t size) { PageFree(p, size); }
void FlushAll() {}  // no sync() for the whole system; alternation evens it out
void StartWriteback(Handle, uint64_t, size_t) {}  // Windows has no such call
#else
using Handle = int;
const Handle kNoHandle = -1;
Handle OpenRead(const std::string& path, bool sequential) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}
Handle OpenUpdate(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
Handle OpenCreate(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}
long ReadSome(Handle h, void* buffer, size_t size) { return ::read(h, buffer, size); }
bool WriteAll(Handle h, const void* buffer, size_t size) {
  return ::write(h, buffer, size) == static_cast<ssize_t>(size);
}
bool SeekTo(Handle h, uint64_t offset) {
  return ::lseek(h, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
bool CutAt(Handle h, uint64_t size) { return ::ftruncate(h, static_cast<off_t>(size)) == 0; }
void CloseFile(Handle h) { ::close(h); }
bool FlushFile(Handle h) { return ::fdatasync(h) == 0; }
bool FlushFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const int fd = ::open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}
uint8_t* PageAlloc(size_t size) {
  return static_cast<uint8_t*>(::operator new(size, std::align_val_t{4096}));
}
void PageFree(uint8_t* p, size_t) { ::operator delete(p, std::align_val_t{4096}); }
// Memory as the library takes it for its large arrays: from 2 MiB on, whole
// 2 MiB pages offered to transparent huge pages.
constexpr size_t kHugePage = size_t{2} << 20;
size_t WholeHugePages(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }
uint8_t* ArrayAlloc(size_t size) {
  if (size < kHugePage) return PageAlloc(size);
  void* p = ::operator new(WholeHugePages(size), std::align_val_t{kHugePage});
#if defined(MADV_HUGEPAGE)
  ::madvise(p, WholeHugePages(size), MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(p);
}
void ArrayFree(uint8_t* p, size_t size) {
  if (size < kHugePage) {
    PageFree(p, size);
  } else {
    ::operator delete(p, std::align_val_t{kHugePage});
  }
}
void FlushAll() { ::sync(); }
// The hint the library gives after each piece a save writes: the device may
// start on it.
void StartWriteback(Handle h, uint64_t offset, size_t length) {
#if defined(__linux__)
  ::sync_file_range(h, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)h, (void)offset, (void)length;
#endif
}
#endif

// A page-aligned buffer, touched so that timing sees no page faults.
struct PageBuffer {
  explicit PageBuffer(size_t n) : data(PageAlloc(n)), size(n) {
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  ~PageBuffer() { PageFree(data, size); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  uint8_t* data;
  size_t size;
};

Bytes ReadWhole(const std::string& path) {
  const Handle h = OpenRead(path, true);
  if (h == kNoHandle) Fail("cannot open " + path);
  Bytes bytes;
  uint8_t chunk[65536];
  long n;
  while ((n = ReadSome(h, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  CloseFile(h);
  return bytes;
}

void WriteWhole(const std::string& path, const Bytes& bytes) {
  std::remove(path.c_str());
  const Handle h = OpenCreate(path);
  if (h == kNoHandle || !WriteAll(h, bytes.data(), bytes.size())) Fail("cannot write " + path);
  CloseFile(h);
}

// Reading a file once in 32767-byte chunks.
void ReadFloor(const std::string& path, uint8_t* buffer) {
  const Handle h = OpenRead(path, false);
  if (h == kNoHandle) Fail("cannot open " + path);
  while (ReadSome(h, buffer, kChunk) > 0) {
  }
  CloseFile(h);
}

// The copy loop of the streaming floors: read and write in 32767-byte
// pieces, from `skip` bytes into `from`, then the flushes of a new file.
void CopyFloor(const std::string& from, const std::string& to, uint8_t* buffer, uint64_t skip) {
  const Handle in = OpenRead(from, true);
  const Handle out = OpenCreate(to);
  if (in == kNoHandle || out == kNoHandle || (skip && !SeekTo(in, skip))) Fail("copy floor");
  long n;
  while ((n = ReadSome(in, buffer, kChunk)) > 0) {
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) Fail("copy floor write");
  }
  if (!FlushFile(out)) Fail("copy floor flush");
  CloseFile(in);
  CloseFile(out);
  if (!FlushFolderOf(to)) Fail("copy floor flush");
}

// ---- Packages --------------------------------------------------------------

// `count` distinct names of 8 to 32 random printable characters (space to
// tilde), in random order, from a fixed seed.
std::vector<std::string> RandomNames(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  names.reserve(count);
  while (names.size() < count) {
    std::string name(8 + random() % 25, ' ');
    for (char& c : name) c = static_cast<char>(' ' + random() % 95);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// The second shape: names made from a counter ("field.0000000" on), which
// share their first 7 or 8 bytes, in random order.
std::vector<std::string> CounterNames(size_t count, uint32_t seed) {
  std::vector<std::string> names;
  names.reserve(count);
  char name[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "field.%07u", static_cast<unsigned>(i));
    names.emplace_back(name);
  }
  std::shuffle(names.begin(), names.end(), std::mt19937(seed));
  return names;
}

// A package of a 1 KiB raw file (or `rawSize` bytes) and one 16-byte value
// per name, saved by the library, so stored in name order.
void WritePackage(const std::string& path, const std::vector<std::string>& names,
                  size_t rawSize = 1024) {
  std::vector<uint8_t> raw(rawSize, 0x5A);
  std::remove(path.c_str());  // the library does not truncate an older, longer file
  Item* item = nullptr;
  if (VyPakCreateFileFromBuffer(&item, raw.data(), static_cast<uint32_t>(raw.size()),
                                path.c_str()) != VYPAK_OK) {
    Fail("cannot create " + path);
  }
  uint8_t value[kValueSize];
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t k = 0; k < sizeof value; ++k) value[k] = static_cast<uint8_t>(i + k);
    if (VyPakSetItemValue(item, names[i].c_str(), kType, value, sizeof value) != VYPAK_OK) {
      Fail("cannot set a field");
    }
  }
  if (VyPakSaveItem(item) != VYPAK_OK) Fail("cannot save " + path);
  VyPakReleaseItem(item);
}

// The same package with its field entries (all of one size) in random order,
// as another writer may store them.
void WriteShuffled(const std::string& from, const std::string& to, size_t count) {
  const Bytes bytes = ReadWhole(from);
  const size_t area = bytes.size() - count * kEntry;
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<uint32_t>(count)));
  Bytes out(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(area));
  out.reserve(bytes.size());
  for (size_t i : order) {
    const uint8_t* entry = bytes.data() + area + i * kEntry;
    out.insert(out.end(), entry, entry + kEntry);
  }
  WriteWhole(to, out);
}

Item* Open(const std::string& path) {
  Item* item = nullptr;
  if (VyPakOpenItem(path.c_str(), &item) != VYPAK_OK) Fail("cannot open " + path);
  return item;
}

std::vector<Name> AsNames(const std::vector<std::string>& names) {
  std::vector<Name> out(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    out[i].fill(0);
    std::memcpy(out[i].data(), names[i].data(), names[i].size());
  }
  return out;
}

// ---- Timing ----------------------------------------------------------------

struct Settings {
  std::string dir;
  std::vector<size_t> counts;
  int reps = 7;
  double minNs = 2e8;
  size_t fileBytes = 0, bufferBytes = 0, store = 0;
  bool counterNames = false;  // the second shape of names
};
Settings g;

void Print(const std::string& what, size_t size, double ns) {
  std::printf("%s/%zu %.1f\n", what.c_str(), size, ns);
  std::fflush(stdout);
}

// `run` times one run of an operation itself (so that setup can stay out of
// the figure) and returns nanoseconds.  A repetition repeats it until it has
// taken MIN_MS; the figure of a repetition is the mean, the one printed the
// median over repetitions.  Operations given together alternate.
std::vector<double> TimeTogether(const std::vector<std::function<double()>>& runs) {
  std::vector<std::vector<double>> reps(runs.size());
  std::vector<int> times(runs.size(), 1);
  for (size_t k = 0; k < runs.size(); ++k) {
    const double first = runs[k]();  // warms the caches; sizes the repetitions
    times[k] = static_cast<int>(std::clamp(g.minNs / std::max(first, 1.0), 1.0, 1e6));
  }
  for (int r = 0; r < g.reps; ++r) {
    for (size_t k = 0; k < runs.size(); ++k) {
      double total = 0;
      for (int i = 0; i < times[k]; ++i) total += runs[k]();
      reps[k].push_back(total / times[k]);
    }
  }
  std::vector<double> medians;
  for (auto& v : reps) medians.push_back(Median(v));
  return medians;
}

template <typename Body>
std::function<double()> Timed(Body body) {
  return [body] {
    const auto start = Clock::now();
    body();
    return Since(start);
  };
}

// ---- The operations ----------------------------------------------------------

void Streaming() {
  const std::string source = g.dir + "/side_source.bin";
  {
    Bytes bytes(g.fileBytes);
    std::mt19937 random(5);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    WriteWhole(source, bytes);
  }
  PageBuffer buffer(kChunk);
  const std::string package = g.dir + "/side_package.vypak";
  const std::string copy = g.dir + "/side_copy.bin";
  // Each run writes a new file, after the write-back of the run before.
  const auto clean = [](auto body, const std::string& target) {
    return [body, target] {
      std::remove(target.c_str());
      FlushAll();
      const auto start = Clock::now();
      body();
      return Since(start);
    };
  };
  std::vector<double> t = TimeTogether(
      {clean([&] {
         Item* item = nullptr;
         if (VyPakCreateFile(&item, source.c_str(), package.c_str()) != VYPAK_OK) Fail("create");
         VyPakReleaseItem(item);
       }, package),
       clean([&] { CopyFloor(source, copy, buffer.data, 0); }, copy)});
  Print("create", g.fileBytes, t[0]);
  Print("create_floor", g.fileBytes, t[1]);

  Item* item = Open(package);
  const std::string restored = g.dir + "/side_restored.bin";
  t = TimeTogether({clean([&] {
                      if (VyPakUnpackageItem(item, restored.c_str()) != VYPAK_OK) Fail("unpack");
                    }, restored),
                    clean([&] { CopyFloor(package, copy, buffer.data, 16); }, copy)});
  VyPakReleaseItem(item);
  Print("unpack", g.fileBytes, t[0]);
  Print("unpack_floor", g.fileBytes, t[1]);

  // One copy of the buffer and one write of it 16 bytes into the file, where
  // a package's raw file area lies, and the flushes.
  PageBuffer data(g.bufferBytes);
  PageBuffer staging(g.bufferBytes);
  const std::string fromBuffer = g.dir + "/side_buffer.vypak";
  const std::string bufferCopy = g.dir + "/side_buffer_copy.bin";
  const uint8_t header[16] = {};
  t = TimeTogether(
      {clean([&] {
         Item* made = nullptr;
         if (VyPakCreateFileFromBuffer(&made, data.data, static_cast<uint32_t>(data.size),
                                       fromBuffer.c_str()) != VYPAK_OK) {
           Fail("from buffer");
         }
         VyPakReleaseItem(made);
       }, fromBuffer),
       clean([&] {
         std::memcpy(staging.data, data.data, data.size);
         const Handle h = OpenCreate(bufferCopy);
         if (h == kNoHandle || !WriteAll(h, header, sizeof header) ||
             !WriteAll(h, staging.data, staging.size) || !FlushFile(h)) {
           Fail("buffer floor");
         }
         CloseFile(h);
         if (!FlushFolderOf(bufferCopy)) Fail("buffer floor");
       }, bufferCopy)});
  Print("from_buffer", g.bufferBytes, t[0]);
  Print("from_buffer_floor", g.bufferBytes, t[1]);
  for (const std::string& path : {source, package, copy, restored, fromBuffer, bufferCopy}) {
    std::remove(path.c_str());
  }
}

// ---- Saves -------------------------------------------------------------------

// A package's bytes as its file holds them (complemented), kept in step with
// every save and floor that writes the file, so that each floor writes what
// the save beside it writes.
struct Mirror {
  Bytes bytes;
  size_t areaStart = 0;

  void Store(size_t at, const uint8_t* plain, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(~plain[i]);
  }
  uint32_t Count() const {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(~bytes[12 + i]);
    return n;
  }
  // One entry after the last: its 73-byte record (the name zero-padded to
  // 65 bytes, the value's length, the type), then the value.
  void Append(const std::string& name, const uint8_t* value, uint32_t length) {
    uint8_t record[73] = {};
    std::memcpy(record, name.data(), name.size());
    const uint32_t count = Count() + 1;
    uint8_t counted[4];
    for (int i = 0; i < 4; ++i) {
      record[65 + i] = static_cast<uint8_t>(length >> 8 * i);
      record[69 + i] = static_cast<uint8_t>(static_cast<uint32_t>(kType) >> 8 * i);
      counted[i] = static_cast<uint8_t>(count >> 8 * i);
    }
    const size_t at = bytes.size();
    bytes.resize(at + sizeof record + length);
    Store(at, record, sizeof record);
    Store(at + sizeof record, value, length);
    Store(12, counted, sizeof counted);
  }
};

bool ReadAllAt(Handle h, uint64_t offset, uint8_t* out, size_t size) {
  if (!SeekTo(h, offset)) return false;
  for (size_t done = 0; done < size;) {
    const long n = ReadSome(h, out + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(Handle h, uint64_t offset, const uint8_t* data, size_t size) {
  return SeekTo(h, offset) && WriteAll(h, data, size);
}

// The floor of every save: the new header and the new field area, each
// written once with one call into the package, and one flush.
void WriteOnce(const std::string& path, const Mirror& m) {
  const Handle h = OpenUpdate(path);
  if (h == kNoHandle || !WriteAll(h, m.bytes.data(), 16) || !SeekTo(h, m.areaStart) ||
      !WriteAll(h, m.bytes.data() + m.areaStart, m.bytes.size() - m.areaStart) ||
      !FlushFile(h)) {
    Fail("save floor");
  }
  CloseFile(h);
}

// A package just made, with WritePackage's raw file and no fields.
void NewPackage(const std::string& path) {
  std::vector<uint8_t> raw(1024, 0x5A);
  std::remove(path.c_str());
  Item* made = nullptr;
  if (VyPakCreateFileFromBuffer(&made, raw.data(), static_cast<uint32_t>(raw.size()),
                                path.c_str()) != VYPAK_OK) {
    Fail("cannot create " + path);
  }
  VyPakReleaseItem(made);
}

// Times `body` alone, after an untimed `setup`.
template <typename Setup, typename Body>
std::function<double()> After(Setup setup, Body body) {
  return [setup, body] {
    setup();
    const auto start = Clock::now();
    body();
    return Since(start);
  };
}

// `bytes` is the package of `names` that WritePackage made, in name order.
void Saves(const std::string& base, const std::vector<std::string>& names, const Bytes& bytes,
           size_t count) {
  const size_t areaStart = bytes.size() - count * kEntry;
  const std::string saving = base + "_saving.vypak";
  WriteWhole(saving, bytes);
  Mirror m{bytes, areaStart};
  Item* item = Open(saving);

  // One value changed: the field in the middle of name order takes one of
  // two values of one length, which differ in every byte, in turn; the save
  // copies the area from that value on, then writes it in place.
  std::vector<std::string> order(names);
  std::sort(order.begin(), order.end());
  const std::string& middle = order[count / 2];
  const size_t valueAt = areaStart + count / 2 * kEntry + 73;
  uint8_t values[2][kValueSize];
  for (size_t k = 0; k < kValueSize; ++k) {
    values[0][k] = static_cast<uint8_t>(0x11 + k);
    values[1][k] = static_cast<uint8_t>(0xA0 + k);
  }
  int next = 0;
  const auto change = [&] {  // the item and the mirror alike
    m.Store(valueAt, values[next], kValueSize);
    if (VyPakSetItemValue(item, middle.c_str(), kType, values[next], kValueSize) != VYPAK_OK) {
      Fail("set");
    }
    next ^= 1;
  };
  const auto save = [&] {
    if (VyPakSaveItem(item) != VYPAK_OK) Fail("save");
  };
  // A flush alone: the header written again (the same bytes) and flushed.
  const auto flushAlone = [&] {
    const Handle h = OpenUpdate(saving);
    if (h == kNoHandle) Fail("flush");
    const auto start = Clock::now();
    if (!WriteAll(h, m.bytes.data(), 16) || !FlushFile(h)) Fail("flush");
    const double ns = Since(start);
    CloseFile(h);
    return ns;
  };
  // A flush after the file grew: 48 bytes written past the package's end
  // and flushed, the file then cut back (not timed), as a save's first
  // flush follows its copy past the end and the cut of the save before.
  const auto flushGrown = [&] {
    const Handle h = OpenUpdate(saving);
    if (h == kNoHandle) Fail("flush");
    const uint8_t tail[48] = {};
    const auto start = Clock::now();
    if (!WriteAt(h, m.bytes.size(), tail, sizeof tail) || !FlushFile(h)) Fail("flush");
    const double ns = Since(start);
    if (!CutAt(h, m.bytes.size())) Fail("cut");
    CloseFile(h);
    return ns;
  };
  // The same save's own system calls, with nothing computed: the old bytes
  // from the changed value on read and copied past the end in 1 MiB pieces,
  // a 48-byte trailer after them and a marked header, flush; the area from
  // the changed value on in place, flush; the header, flush; the copy cut
  // off.  Each piece is handed to the device as it is written, as the
  // library does (not on Windows, which has no such call).
  PageBuffer piece(size_t{1} << 20);
  const auto protocol = [&] {
    const uint64_t end = m.bytes.size();
    const size_t length = m.bytes.size() - valueAt;
    uint8_t trailer[48] = {};
    uint8_t marked[16];
    std::memcpy(marked, m.bytes.data(), sizeof marked);
    marked[7] = 0x55;  // stored, so a version word with bit 31 set
    const Handle h = OpenUpdate(saving);
    bool ok = h != kNoHandle;
    for (size_t done = 0; ok && done < length;) {
      const size_t n = std::min(piece.size, length - done);
      ok = ReadAllAt(h, valueAt + done, piece.data, n) && WriteAt(h, end + done, piece.data, n);
      StartWriteback(h, end + done, n);
      done += n;
    }
    ok = ok && WriteAt(h, end + length, trailer, sizeof trailer) &&
         WriteAt(h, 0, marked, sizeof marked) && FlushFile(h);
    for (size_t done = 0; ok && done < length;) {
      const size_t n = std::min(piece.size, length - done);
      ok = WriteAt(h, valueAt + done, m.bytes.data() + valueAt + done, n);
      StartWriteback(h, valueAt + done, n);
      done += n;
    }
    ok = ok && FlushFile(h) && WriteAt(h, 0, m.bytes.data(), 16) && FlushFile(h) && CutAt(h, end);
    if (!ok) Fail("save protocol floor");
    CloseFile(h);
  };
  std::vector<double> t = TimeTogether({After(change, save), After(change, [&] {
                                          WriteOnce(saving, m);
                                        }),
                                        flushAlone, flushGrown, After(change, protocol)});
  Print("save", count, t[0]);
  Print("save_floor", count, t[1]);
  Print("flush", count, t[2]);
  Print("flush_grown", count, t[3]);
  Print("save_protocol_floor", count, t[4]);

  // One field added that sorts after every other (its name begins with 33
  // tildes; the names here have at most 32 bytes), a new one each time.  At
  // the larger counts only: the package grows by a field each time.
  if (count >= 100000 || count == g.counts.back()) {
    m.bytes.reserve(m.bytes.size() + (size_t{1} << 16) * kEntry);
    size_t added = 0;
    const auto addOne = [&] {
      char number[16];
      std::snprintf(number, sizeof number, "%07zu", added++);
      const std::string name = std::string(33, '~') + number;
      const uint8_t value[kValueSize] = {7, 7, 7};
      m.Append(name, value, sizeof value);
      if (VyPakSetItemValue(item, name.c_str(), kType, value, sizeof value) != VYPAK_OK) {
        Fail("set");
      }
    };
    t = TimeTogether({After(addOne, save), After(addOne, [&] { WriteOnce(saving, m); })});
    Print("save_added", count, t[0]);
    Print("save_added_floor", count, t[1]);
  }
  VyPakReleaseItem(item);
  if (ReadWhole(saving) != m.bytes) Fail("the package and its mirror differ");
  std::remove(saving.c_str());

  // The first save after a create: an item of every field saved into a
  // package just made with no fields; the floor writes the same bytes into
  // a package just made.  The packages are made before the timing.
  const std::string first = base + "_first.vypak";
  WriteWhole(first, bytes);
  Item* full = Open(first);
  const Mirror whole{bytes, areaStart};
  const auto make = [&] { NewPackage(first); };
  t = TimeTogether({After(make, [&] {
                      if (VyPakSaveItem(full) != VYPAK_OK) Fail("first save");
                    }),
                    After(make, [&] { WriteOnce(first, whole); })});
  Print("first_save", count, t[0]);
  Print("first_save_floor", count, t[1]);
  make();
  if (VyPakSaveItem(full) != VYPAK_OK || ReadWhole(first) != bytes) Fail("first save");
  VyPakReleaseItem(full);
  std::remove(first.c_str());
}

void Fields(size_t count) {
  const std::vector<std::string> names = g.counterNames
                                             ? CounterNames(count, static_cast<uint32_t>(count))
                                             : RandomNames(count, static_cast<uint32_t>(count));
  const std::string base = g.dir + "/side_fields_" + std::to_string(count);
  const std::string sorted = base + ".vypak";
  const std::string shuffled = base + "_shuffled.vypak";
  WritePackage(sorted, names);
  WriteShuffled(sorted, shuffled, count);
  PageBuffer buffer(kChunk);

  // Open, in name order and out of it, beside one read of the file.
  const auto openOf = [](const std::string& path) {
    return [path] {
      const auto start = Clock::now();
      Item* item = Open(path);
      const double ns = Since(start);
      VyPakReleaseItem(item);  // not timed
      return ns;
    };
  };
  // The read again, then a field's worth of fresh memory per entry (as the
  // library takes it) filled once: the memory an open cannot do without.
  const size_t fieldBytes = count * 64;
  const auto readAndFill = [&] {
    const auto start = Clock::now();
    ReadFloor(sorted, buffer.data);
    uint8_t* memory = ArrayAlloc(fieldBytes);
    for (size_t i = 0; i < fieldBytes; i += 64) memory[i] = static_cast<uint8_t>(i);
    asm volatile("" : : "r"(memory) : "memory");
    const double ns = Since(start);
    ArrayFree(memory, fieldBytes);  // not timed, as the release is not
    return ns;
  };
  std::vector<double> t =
      TimeTogether({openOf(sorted), openOf(shuffled), Timed([&] { ReadFloor(sorted, buffer.data); }),
                    readAndFill});
  Print("open", count, t[0]);
  Print("open_shuffled", count, t[1]);
  Print("open_floor", count, t[2]);
  Print("open_fill_floor", count, t[3]);

  // The saves, each of them changing something, and each beside the floor
  // of every save: the new header and field area written once into the
  // same file (header, then the area with one call) and one flush.
  const Bytes bytes = ReadWhole(sorted);
  Saves(base, names, bytes, count);

  // Field information, beside making an array of the same size and copying
  // the entries into it.
  Item* item = Open(sorted);
  uint32_t entries = 0;
  ItemFieldInfo* info = nullptr;
  if (VyPakGetItemFieldInfo(item, &entries, &info) != VYPAK_OK) Fail("field info");
  const std::vector<ItemFieldInfo> copyOf(info, info + entries);
  VyPakFreeItemFieldInfo(info);
  t = TimeTogether({Timed([&] {
                      uint32_t n = 0;
                      ItemFieldInfo* got = nullptr;
                      if (VyPakGetItemFieldInfo(item, &n, &got) != VYPAK_OK) Fail("field info");
                      VyPakFreeItemFieldInfo(got);
                    }),
                    Timed([&] {
                      auto* array = new ItemFieldInfo[copyOf.size()];
                      std::memcpy(static_cast<void*>(array), copyOf.data(),
                                  copyOf.size() * sizeof(ItemFieldInfo));
                      asm volatile("" : : "r"(array) : "memory");
                      delete[] array;
                    })});
  Print("field_info", count, t[0]);
  Print("field_info_floor", count, t[1]);
  VyPakReleaseItem(item);

  // One new name that does not sort last, set on a freshly opened item, then
  // the save, beside the same save with the value of the field that name
  // would come before changed instead (so that both write from about the
  // same place on).  Each repetition sets a name of its own, so the package
  // grows by one field each time.
  const std::string growing = base + "_growing.vypak";
  WriteWhole(growing, bytes);
  std::vector<std::string> fresh;
  std::set<std::string> present(names.begin(), names.end());
  for (std::string& name : RandomNames(16384, 0xC0FFEE)) {
    if (!present.count(name) && name[0] < '~') fresh.push_back(std::move(name));
  }
  size_t nextNew = 0, nextOld = 0;
  const auto saveAfter = [&](bool setOne) {
    return [&, setOne] {
      Item* opened = Open(growing);
      if (setOne) {
        const std::string& name = fresh[nextNew++ % fresh.size()];
        const uint8_t value[kValueSize] = {9};
        if (VyPakSetItemValue(opened, name.c_str(), kType, value, sizeof value) != VYPAK_OK) {
          Fail("set");
        }
        present.insert(name);
      } else {
        auto at = present.upper_bound(fresh[nextOld++ % fresh.size()]);
        if (at == present.end()) --at;
        uint8_t value[kValueSize];
        uint32_t length = sizeof value;
        if (VyPakQueryItemValue(opened, at->c_str(), kType, value, &length) != VYPAK_OK) {
          Fail("query");
        }
        value[0] ^= 1;
        if (VyPakSetItemValue(opened, at->c_str(), kType, value, length) != VYPAK_OK) Fail("set");
      }
      const auto start = Clock::now();
      if (VyPakSaveItem(opened) != VYPAK_OK) Fail("save");
      const double ns = Since(start);
      VyPakReleaseItem(opened);
      return ns;
    };
  };
  t = TimeTogether({saveAfter(true), saveAfter(false)});
  Print("save_one_new", count, t[0]);
  Print("save_opened", count, t[1]);
  std::remove(growing.c_str());

  // Query and set of present names, in batches of 16 random ones; the
  // median over batches per call.
  if (count == g.counts.back()) {
    std::vector<std::string> picked;
    std::mt19937 random(1);
    for (int i = 0; i < 1 << 16; ++i) picked.push_back(names[random() % names.size()]);
    const std::vector<Name> lookups = AsNames(picked);
    Item* queried = Open(sorted);
    const auto perCall = [&](auto call) {
      std::vector<double> batches;
      for (int round = 0; round < 2; ++round) {  // the first round builds the index
        batches.clear();
        for (size_t b = 0; b + kBatch <= lookups.size(); b += kBatch) {
          const auto start = Clock::now();
          for (int i = 0; i < kBatch; ++i) call(lookups[b + i].data());
          batches.push_back(Since(start) / kBatch);
        }
      }
      return Median(batches);
    };
    Print("query", count, perCall([&](const char* name) {
            uint8_t value[kValueSize];
            uint32_t length = sizeof value;
            if (VyPakQueryItemValue(queried, name, kType, value, &length) != VYPAK_OK) {
              Fail("query");
            }
          }));
    const uint8_t value[kValueSize] = {1, 2, 3};
    Print("set", count, perCall([&](const char* name) {
            if (VyPakSetItemValue(queried, name, kType, value, sizeof value) != VYPAK_OK) {
              Fail("set");
            }
          }));
    VyPakReleaseItem(queried);

    // The two reads a query makes, one after the other, at random places:
    // a 4-byte slot in an array the size of the index (a power of two, at
    // least twice the fields), then a 64-byte field, each from memory as the
    // library takes it.  Each pair's slot depends on the field read before,
    // so the figure is their latency, as each query's is.
    size_t slotCount = 16;
    while (slotCount < 2 * count) slotCount *= 2;
    auto* slots = reinterpret_cast<uint32_t*>(ArrayAlloc(slotCount * 4));
    uint8_t* fields = ArrayAlloc(fieldBytes);
    std::mt19937 place(2);
    for (size_t i = 0; i < slotCount; ++i) slots[i] = static_cast<uint32_t>(place() % count);
    for (size_t i = 0; i < fieldBytes; i += 64) fields[i] = 0;
    std::vector<uint32_t> starts(lookups.size());
    for (uint32_t& s : starts) s = static_cast<uint32_t>(place());
    std::vector<double> batches;
    uint32_t last = 0;
    for (int round = 0; round < 2; ++round) {
      batches.clear();
      for (size_t b = 0; b + kBatch <= starts.size(); b += kBatch) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
          const uint32_t slot = slots[(starts[b + i] ^ last) & (slotCount - 1)];
          last = fields[size_t{slot} * 64];  // always 0: a dependency, not a change
        }
        batches.push_back(Since(start) / kBatch);
      }
    }
    asm volatile("" : : "r"(last));
    Print("query_floor", count, Median(batches));
    ArrayFree(fields, fieldBytes);
    ArrayFree(reinterpret_cast<uint8_t*>(slots), slotCount * 4);
  }
  std::remove(sorted.c_str());
  std::remove(shuffled.c_str());
}

// Many small packages (a 4 KiB raw file and 8 fields each): open, one query
// and release per package, beside opening, reading and closing each file.
void SmallStore() {
  std::vector<std::string> paths;
  std::vector<std::string> firstNames;
  for (size_t i = 0; i < g.store; ++i) {
    const std::vector<std::string> names = RandomNames(8, static_cast<uint32_t>(1000 + i));
    paths.push_back(g.dir + "/side_store_" + std::to_string(i) + ".vypak");
    WritePackage(paths.back(), names, 4096);
    firstNames.push_back(names[3]);
  }
  PageBuffer buffer(kChunk);
  std::vector<double> t = TimeTogether(
      {Timed([&] {
         for (size_t i = 0; i < paths.size(); ++i) {
           Item* item = Open(paths[i]);
           uint8_t value[kValueSize];
           uint32_t length = sizeof value;
           if (VyPakQueryItemValue(item, firstNames[i].c_str(), kType, value, &length) !=
               VYPAK_OK) {
             Fail("store query");
           }
           VyPakReleaseItem(item);
         }
       }),
       Timed([&] {
         for (const std::string& path : paths) ReadFloor(path, buffer.data);
       })});
  Print("store", g.store, t[0] / static_cast<double>(g.store));
  Print("store_floor", g.store, t[1] / static_cast<double>(g.store));
  for (const std::string& path : paths) std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool fieldsOnly =
      argc == 9 && (std::strcmp(argv[8], "counter") == 0 || std::strcmp(argv[8], "fields") == 0);
  if (argc != 8 && !fieldsOnly) {
    Fail("usage: vypak_bench_side DATA_DIR FIELDS REPS MIN_MS FILE_MIB BUFFER_MIB STORE "
         "[counter|fields]");
  }
  g.counterNames = fieldsOnly && std::strcmp(argv[8], "counter") == 0;
  g.dir = argv[1];
  for (const char* p = argv[2]; *p;) {
    g.counts.push_back(std::strtoull(p, const_cast<char**>(&p), 10));
    if (*p == ',') ++p;
  }
  g.reps = std::atoi(argv[3]);
  g.minNs = std::atof(argv[4]) * 1e6;
  g.fileBytes = std::strtoull(argv[5], nullptr, 10) << 20;
  g.bufferBytes = std::strtoull(argv[6], nullptr, 10) << 20;
  g.store = std::strtoull(argv[7], nullptr, 10);
  if (fieldsOnly) {
    for (const size_t count : g.counts) Fields(count);
    return 0;
  }
  Streaming();
  for (const size_t count : g.counts) Fields(count);
  SmallStore();
  return 0;
}
