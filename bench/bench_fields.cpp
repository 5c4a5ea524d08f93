// Field-heavy work: opening and saving packages of many fields beside
// reading and writing their bytes once (a save with one flush, as the least
// a durable save can do), and the cost of one query or set at each size.
//
// $VYPAK_BENCH_FIELDS lists the field counts (default
// 1000,10000,100000,1000000); packages are written to $VYPAK_BENCH_DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "common.h"
#include "vypak.h"

namespace vypak_bench {
namespace {

constexpr size_t kChunk = 32767;
constexpr int32_t kType = 3;
constexpr size_t kValueSize = 16;
// Calls timed together; the median over batches is the figure reported, so
// the rare call that grows the table does not hide the usual cost.
constexpr int kBatch = 16;
constexpr size_t kLookups = 1 << 16;

using Clock = std::chrono::steady_clock;
using Name = std::array<char, 72>;  // zero-terminated, laid out side by side

struct FieldSet {
  std::string path;
  std::vector<std::string> names;
  size_t fieldArea = 0;  // bytes after the raw file
};

std::map<size_t, FieldSet>& Sets() {
  static std::map<size_t, FieldSet> sets;
  return sets;
}

const FieldSet& SetFor(size_t count) {
  FieldSet& set = Sets()[count];
  if (set.path.empty()) {
    set.path = DataPath("fields_" + std::to_string(count) + ".vypak");
    set.names = RandomNames(count, static_cast<uint32_t>(count));
    WriteFieldPackage(set.path, set.names);
    set.fieldArea = count * (73 + kValueSize);
  }
  return set;
}

Item* Open(const std::string& path) {
  Item* item = nullptr;
  if (VyPakOpenItem(path.c_str(), &item) != VYPAK_OK) Fail("cannot open " + path);
  return item;
}

std::vector<Name> Pick(const std::vector<std::string>& names, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Name> picks(count);
  for (Name& pick : picks) {
    const std::string& name = names[random() % names.size()];
    pick.fill(0);
    std::memcpy(pick.data(), name.data(), name.size());
  }
  return picks;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void OpenItem(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  for (auto _ : state) {
    const auto start = Clock::now();
    Item* item = Open(set.path);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    VyPakReleaseItem(item);  // not timed
  }
  state.counters["fields"] = static_cast<double>(count);
}

// Reading the package once in 32767-byte chunks.
void OpenItemFloor(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  PageBuffer buffer(kChunk);
  for (auto _ : state) {
    const auto start = Clock::now();
    const int fd = ::open(set.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + set.path);
    while (::read(fd, buffer.data(), kChunk) > 0) {
    }
    ::close(fd);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["fields"] = static_cast<double>(count);
}

// A save over a committed field area: the value of the field in the middle
// of name order changed on the open item (one of two values of one length
// that differ in every byte, in turn), then saved.
void SaveItem(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  std::vector<std::string> order(set.names);
  std::sort(order.begin(), order.end());
  const std::string& middle = order[count / 2];
  Item* item = Open(set.path);
  uint8_t values[2][kValueSize];
  for (size_t k = 0; k < kValueSize; ++k) {
    values[0][k] = static_cast<uint8_t>(0x11 + k);
    values[1][k] = static_cast<uint8_t>(0xA0 + k);
  }
  int next = 0;
  for (auto _ : state) {
    if (VyPakSetItemValue(item, middle.c_str(), kType, values[next], kValueSize) != VYPAK_OK ||
        VyPakSaveItem(item) != VYPAK_OK) {
      Fail("cannot save " + set.path);
    }
    next ^= 1;
  }
  VyPakReleaseItem(item);
  state.counters["fields"] = static_cast<double>(count);
}

// The bytes a save writes, once (the header, then the field area with one
// write, into the package opened for update), and one fdatasync.
struct SaveBytes {
  explicit SaveBytes(const FieldSet& set)
      : bytes(ReadWholeFile(set.path)), areaStart(bytes.size() - set.fieldArea) {}
  void WriteTo(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail("cannot open " + path);
    const size_t area = bytes.size() - areaStart;
    const bool ok = ::pwrite(fd, bytes.data(), 16, 0) == 16 &&
                    ::pwrite(fd, bytes.data() + areaStart, area, static_cast<off_t>(areaStart)) ==
                        static_cast<ssize_t>(area) &&
                    ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok) Fail("cannot write " + path);
  }
  std::vector<uint8_t> bytes;
  size_t areaStart;
};

void SaveItemFloor(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  const SaveBytes save(set);
  for (auto _ : state) save.WriteTo(set.path);
  state.counters["fields"] = static_cast<double>(count);
}

// The package of a first save: just made, with no fields (not timed).
std::string NewPackage(size_t count) {
  const std::string path = DataPath("first_save_" + std::to_string(count) + ".vypak");
  std::vector<uint8_t> raw(1024, 0x5A);  // as WriteFieldPackage's
  ::unlink(path.c_str());
  Item* made = nullptr;
  if (VyPakCreateFileFromBuffer(&made, raw.data(), static_cast<uint32_t>(raw.size()),
                                path.c_str()) != VYPAK_OK) {
    Fail("cannot create " + path);
  }
  VyPakReleaseItem(made);
  return path;
}

// The first save after a create, of an item holding every field.
void FirstSave(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  // An item of the fields, opened from a package that then makes way for a
  // new one at its path.
  const std::string path = NewPackage(count);
  {
    const SaveBytes save(set);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::pwrite(fd, save.bytes.data(), save.bytes.size(), 0) !=
                      static_cast<ssize_t>(save.bytes.size())) {
      Fail("cannot write " + path);
    }
    ::close(fd);
  }
  Item* item = Open(path);
  for (auto _ : state) {
    NewPackage(count);
    const auto start = Clock::now();
    if (VyPakSaveItem(item) != VYPAK_OK) Fail("cannot save " + path);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  VyPakReleaseItem(item);
  state.counters["fields"] = static_cast<double>(count);
}

// The same bytes and one flush into a package just made.
void FirstSaveFloor(benchmark::State& state, size_t count) {
  const SaveBytes save(SetFor(count));
  for (auto _ : state) {
    const std::string path = NewPackage(count);
    const auto start = Clock::now();
    save.WriteTo(path);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["fields"] = static_cast<double>(count);
}

// Runs `call(name)` over `names` in batches and reports the median and the
// mean time per call.
template <typename Call>
void TimeCalls(benchmark::State& state, const std::vector<Name>& names, Call&& call) {
  std::vector<double> batches;
  batches.reserve(names.size() / kBatch);
  size_t next = 0;
  double total = 0;
  for (auto _ : state) {
    if (next + kBatch > names.size()) next = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) call(names[next + i].data());
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    batches.push_back(ns / kBatch);
    total += ns;
    next += kBatch;
  }
  state.counters["ns_per_call"] = Median(batches);
  state.counters["mean_ns_per_call"] = total / static_cast<double>(batches.size() * kBatch);
}

// The first lookup after an open is made before timing: it is part of
// neither figure, and is shown on its own by FirstQuery.
void WarmUp(Item* item, const std::vector<Name>& names) {
  uint8_t value[kValueSize];
  uint32_t length = sizeof value;
  VyPakQueryItemValue(item, names[0].data(), kType, value, &length);
}

void QueryValue(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  const std::vector<Name> names = Pick(set.names, kLookups, 1);
  Item* item = Open(set.path);
  WarmUp(item, names);
  TimeCalls(state, names, [&](const char* name) {
    uint8_t value[kValueSize];
    uint32_t length = sizeof value;
    if (VyPakQueryItemValue(item, name, kType, value, &length) != VYPAK_OK) Fail("query failed");
    benchmark::DoNotOptimize(value);
  });
  VyPakReleaseItem(item);
  state.counters["fields"] = static_cast<double>(count);
}

void SetExisting(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  const std::vector<Name> names = Pick(set.names, kLookups, 2);
  Item* item = Open(set.path);
  WarmUp(item, names);
  const uint8_t value[kValueSize] = {1, 2, 3};
  TimeCalls(state, names, [&](const char* name) {
    if (VyPakSetItemValue(item, name, kType, value, sizeof value) != VYPAK_OK) Fail("set failed");
  });
  VyPakReleaseItem(item);
  state.counters["fields"] = static_cast<double>(count);
}

size_t NewNameCount(size_t count) { return std::clamp<size_t>(count / 10, 1024, kLookups); }

std::vector<Name> NewNames(const FieldSet& set) {
  const std::unordered_set<std::string> existing(set.names.begin(), set.names.end());
  std::vector<std::string> fresh;
  for (std::string& name : RandomNames(NewNameCount(set.names.size()) + 64, 0xC0FFEE)) {
    if (!existing.count(name)) fresh.push_back(std::move(name));
  }
  fresh.resize(NewNameCount(set.names.size()));
  std::vector<Name> names(fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    names[i].fill(0);
    std::memcpy(names[i].data(), fresh[i].data(), fresh[i].size());
  }
  return names;
}

// Each repetition adds names that are new to a freshly opened item.
void SetNew(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  const std::vector<Name> names = NewNames(set);
  Item* item = Open(set.path);
  WarmUp(item, names);
  const uint8_t value[kValueSize] = {4, 5, 6};
  TimeCalls(state, names, [&](const char* name) {
    if (VyPakSetItemValue(item, name, kType, value, sizeof value) != VYPAK_OK) Fail("set failed");
  });
  VyPakReleaseItem(item);
  state.counters["fields"] = static_cast<double>(count);
}

// The first query after an open, which may build the lookup index.
void FirstQuery(benchmark::State& state, size_t count) {
  const FieldSet& set = SetFor(count);
  const std::vector<Name> names = Pick(set.names, 1, 3);
  for (auto _ : state) {
    Item* item = Open(set.path);
    uint8_t value[kValueSize];
    uint32_t length = sizeof value;
    const auto start = Clock::now();
    if (VyPakQueryItemValue(item, names[0].data(), kType, value, &length) != VYPAK_OK) {
      Fail("query failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    VyPakReleaseItem(item);
  }
  state.counters["fields"] = static_cast<double>(count);
}

std::vector<size_t> FieldCounts() {
  const char* text = std::getenv("VYPAK_BENCH_FIELDS");
  std::stringstream list(text && *text ? text : "1000,10000,100000,1000000");
  std::vector<size_t> counts;
  for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoul(item));
  return counts;
}

void Register() {
  for (const size_t count : FieldCounts()) {
    const std::string n = "/" + std::to_string(count);
    const auto calls = static_cast<benchmark::IterationCount>(
        std::max<size_t>(1, NewNameCount(count) / kBatch));
    benchmark::RegisterBenchmark(("BM_OpenItem" + n).c_str(), OpenItem, count)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_OpenItemFloor" + n).c_str(), OpenItemFloor, count)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_SaveItem" + n).c_str(), SaveItem, count)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_SaveItemFloor" + n).c_str(), SaveItemFloor, count)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_FirstSave" + n).c_str(), FirstSave, count)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_FirstSaveFloor" + n).c_str(), FirstSaveFloor, count)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_QueryItemValue" + n).c_str(), QueryValue, count)
        ->Iterations(kLookups / kBatch);
    benchmark::RegisterBenchmark(("BM_SetItemValueExisting" + n).c_str(), SetExisting, count)
        ->Iterations(kLookups / kBatch);
    benchmark::RegisterBenchmark(("BM_SetItemValueNew" + n).c_str(), SetNew, count)
        ->Iterations(calls);
    // Each iteration opens the package again: a fixed, small number of them.
    benchmark::RegisterBenchmark(("BM_FirstQuery" + n).c_str(), FirstQuery, count)
        ->Iterations(static_cast<benchmark::IterationCount>(std::clamp<size_t>(100000 / count, 1, 100)))
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace
}  // namespace vypak_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vypak_bench::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
