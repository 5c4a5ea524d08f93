// Writes a package of fixed content, or checks that a package holds exactly
// that content, so that a package written on one platform (or by one
// process) can be checked on another.
//
//   vypak_interop write PATH   create PATH and save the fields
//   vypak_interop read PATH    check every field and every byte of PATH
//
// Exits 0 when the work succeeded; otherwise says why on stderr and exits 1
// (2 for a wrong command line).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vypak.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRawSize = 70000;

// The packaged file: bytes from a small generator, the same everywhere.
Bytes RawFile() {
  Bytes raw(kRawSize);
  uint32_t x = 0x12345678;
  for (uint8_t& b : raw) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 11);
  }
  return raw;
}

struct Field {
  std::string name;
  int32_t type;
  Bytes value;
};

constexpr char kLongName[] = "long_name_0123456789_abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOP";

Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The fields, in the order they are set (not name order).
std::vector<Field> FieldsAsSet() {
  static_assert(sizeof kLongName == 65, "a name of exactly 64 characters");
  Bytes every(256);
  for (int i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(i);
  return {
      {"detected", 1, Text("Test.Sample.A")},
      {"binary", 3, every},
      {"one", -5, {0x2A}},
      {kLongName, 7, Text("sixty-four")},
      {"Zeta", 0x7FFFFFFF, {0x01, 0x02, 0x03, 0x04}},
      {"Source path", 1, Text("C:\\quarantine\\sample.exe")},
  };
}

// The same fields in name order (unsigned bytes, a prefix first), as the
// library lists and saves them.
std::vector<Field> FieldsInNameOrder() {
  std::vector<Field> fields = FieldsAsSet();
  const size_t order[] = {5, 4, 1, 0, 3, 2};  // Source path, Zeta, binary, detected, long_, one
  std::vector<Field> sorted;
  for (size_t i : order) sorted.push_back(fields[i]);
  return sorted;
}

void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The whole package file as it must be on disk, built here by hand.
Bytes ExpectedPackage() {
  const std::vector<Field> fields = FieldsInNameOrder();
  Bytes plain;
  PutLE32(plain, 0x56594649);
  PutLE32(plain, 1);
  PutLE32(plain, kRawSize);
  PutLE32(plain, static_cast<uint32_t>(fields.size()));
  const Bytes raw = RawFile();
  plain.insert(plain.end(), raw.begin(), raw.end());
  for (const Field& f : fields) {
    Bytes name(65, 0);
    std::memcpy(name.data(), f.name.data(), f.name.size());
    plain.insert(plain.end(), name.begin(), name.end());
    PutLE32(plain, static_cast<uint32_t>(f.value.size()));
    PutLE32(plain, static_cast<uint32_t>(f.type));
    plain.insert(plain.end(), f.value.begin(), f.value.end());
  }
  for (uint8_t& b : plain) b = static_cast<uint8_t>(~b);
  return plain;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vypak_interop: %s\n", message.c_str());
  return 1;
}

std::string Status(const char* call, VyPakStatus status) {
  return std::string(call) + " returned " + std::to_string(status);
}

int Write(const char* path) {
  // A fresh file: the library writes over an existing one without cutting it.
  std::remove(path);
  Bytes data = RawFile();
  Item* item = nullptr;
  VyPakStatus s = VyPakCreateFileFromBuffer(&item, data.data(), kRawSize, path);
  if (s != VYPAK_OK) return Fail(Status("VyPakCreateFileFromBuffer", s));
  for (const Field& f : FieldsAsSet()) {
    s = VyPakSetItemValue(item, f.name.c_str(), f.type, f.value.data(),
                          static_cast<uint32_t>(f.value.size()));
    if (s != VYPAK_OK) {
      VyPakReleaseItem(item);
      return Fail(Status("VyPakSetItemValue", s) + " for " + f.name);
    }
  }
  s = VyPakSaveItem(item);
  VyPakReleaseItem(item);
  if (s != VYPAK_OK) return Fail(Status("VyPakSaveItem", s));
  std::printf("vypak_interop: wrote %s (%u-byte raw file, %zu fields)\n", path, kRawSize,
              FieldsAsSet().size());
  return 0;
}

bool ReadWholeFile(const char* path, Bytes* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Checks the file's bytes, then what the library reads from them.
std::string Check(const char* path, Item** item) {
  Bytes stored;
  if (!ReadWholeFile(path, &stored)) return "cannot read the file";
  const Bytes expected = ExpectedPackage();
  if (stored.size() != expected.size()) {
    return "the file has " + std::to_string(stored.size()) + " bytes, not " +
           std::to_string(expected.size());
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    if (stored[i] != expected[i]) return "the file differs first at byte " + std::to_string(i);
  }

  VyPakStatus s = VyPakIsVydepotFile(path);
  if (s != VYPAK_OK) return Status("VyPakIsVydepotFile", s);
  s = VyPakOpenItem(path, item);
  if (s != VYPAK_OK) return Status("VyPakOpenItem", s);

  const std::vector<Field> fields = FieldsInNameOrder();
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  s = VyPakGetItemFieldInfo(*item, &count, &info);
  if (s != VYPAK_OK) return Status("VyPakGetItemFieldInfo", s);
  std::string problem;
  if (count != fields.size()) problem = "the item has " + std::to_string(count) + " fields";
  for (uint32_t i = 0; i < count && problem.empty(); ++i) {
    const Field& f = fields[i];
    const std::string name(info[i].name, ::strnlen(info[i].name, sizeof info[i].name));
    const uint32_t size = static_cast<uint32_t>(f.value.size()) + (f.type == 1 ? 1 : 0);
    if (name != f.name || info[i].type != f.type || info[i].size != size) {
      problem = "field " + std::to_string(i) + " is " + name + ", type " +
                std::to_string(info[i].type) + ", size " + std::to_string(info[i].size) +
                "; expected " + f.name;
      break;
    }
    // Sized from the info: a text comes back with a zero after it.
    Bytes value(size, 0xCC);
    uint32_t length = size;
    s = VyPakQueryItemValue(*item, name.c_str(), f.type, value.data(), &length);
    Bytes want = f.value;
    if (f.type == 1) want.push_back(0);
    if (s != VYPAK_OK) {
      problem = Status("VyPakQueryItemValue", s) + " for " + name;
    } else if (value != want) {
      problem = "the value of " + name + " differs";
    }
  }
  VyPakFreeItemFieldInfo(info);
  if (!problem.empty()) return problem;

  uint32_t length = 0;
  s = VyPakGetRawFileHere(*item, nullptr, &length);
  if (s != VYPAK_BUFFER_TOO_SMALL || length != kRawSize) {
    return Status("VyPakGetRawFileHere", s) + " with size " + std::to_string(length);
  }
  Bytes raw(kRawSize);
  s = VyPakGetRawFileHere(*item, raw.data(), &length);
  if (s != VYPAK_OK) return Status("VyPakGetRawFileHere", s);
  if (raw != RawFile()) return "the raw file differs";
  return "";
}

int Read(const char* path) {
  Item* item = nullptr;
  const std::string problem = Check(path, &item);
  VyPakReleaseItem(item);
  if (!problem.empty()) return Fail(std::string(path) + ": " + problem);
  std::printf("vypak_interop: %s matches (%u-byte raw file, %zu fields)\n", path, kRawSize,
              FieldsAsSet().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return Read(argv[2]);
  std::fprintf(stderr, "usage: vypak_interop write|read PATH\n");
  return 2;
}
