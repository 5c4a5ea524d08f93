/*
 * Builds the files and bytes that tests feed to the library, and reads results back for
 * comparison. Package bytes are put together in plain form from header, raw file and field
 * entries, then complemented once as a whole, so pieces must stay plain until that last step.
 * CutSaveFile first undoes the complement on a committed header to find where its field area
 * starts. The layout sizes, 16 for a header and 65 for a name, stand here as literals and have to
 * change together. File reads, writes and fixture lookups throw on failure, while FieldsOf reports
 * through gtest expectations.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "fixtures.inc"  // generated: kFixtures[] = {{name, hex}, ...}

namespace vypak::test {

TempDir::TempDir() {
  // The counter keeps names apart when two folders are made within one tick of the clock.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string name = "vypak-test-" + std::to_string(stamp) + "-" + std::to_string(++counter);
  root_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(root_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken permissions away from the folder, which would stop its removal. The
  // error codes keep both calls from throwing out of the destructor.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Path(std::string_view name) const { return (root_ / name).string(); }

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

Bytes FromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  int high = -1;
  for (char c : hex) {
    const int v = nibble(c);
    // Characters that are not hex digits are skipped, so spaces and line breaks may stand
    // anywhere; a last digit without a partner is dropped. "4a 5" gives the single byte 0x4A.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

Bytes Fixture(std::string_view name) {
  for (const auto& fixture : kFixtures) {
    if (name == fixture.name) return FromHex(fixture.hex);
  }
  throw std::runtime_error("no fixture " + std::string(name));
}

Bytes Complemented(Bytes bytes) {
  for (auto& b : bytes) b = static_cast<uint8_t>(~b);
  return bytes;
}

// Does no bounds check: the caller must have four bytes from `at` on.
static uint32_t LoadLE32Bytes(const Bytes& in, size_t at) {
  return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 |
         uint32_t{in[at + 3]} << 24;
}

static void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes PlainHeader(uint32_t rawSize, uint32_t fieldCount, uint32_t magic, uint32_t version) {
  Bytes out;
  PutLE32(out, magic);
  PutLE32(out, version);
  PutLE32(out, rawSize);
  PutLE32(out, fieldCount);
  return out;
}

Bytes PlainField(std::string_view name, const Bytes& value, int32_t type) {
  // The name area is 65 bytes and at most 64 are copied, so a zero byte always ends the name.
  // Length and type follow, and the value starts at byte 73.
  Bytes out(65, 0);
  std::memcpy(out.data(), name.data(), std::min<size_t>(name.size(), 64));
  PutLE32(out, static_cast<uint32_t>(value.size()));
  PutLE32(out, static_cast<uint32_t>(type));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes PlainFieldClaiming(std::string_view name, uint32_t length, int32_t type) {
  Bytes out = PlainField(name, {}, type);
  for (int i = 0; i < 4; ++i) out[65 + i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  // The added 1 keeps seed 0 away from the all-zero state, which the shifts below could not leave.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes StoredPackage(const Bytes& raw, const std::vector<Field>& fields) {
  Bytes plain =
      PlainHeader(static_cast<uint32_t>(raw.size()), static_cast<uint32_t>(fields.size())) + raw;
  for (const Field& f : fields) plain = plain + PlainField(f.name, f.value, f.type);
  return Complemented(plain);
}

std::vector<Field> FieldsOf(Item* item) {
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  EXPECT_EQ(VyPakGetItemFieldInfo(item, &count, &info), VYPAK_OK);
  std::vector<Field> fields;
  for (uint32_t i = 0; i < count; ++i) {
    Field f{
        std::string(info[i].name, ::strnlen(info[i].name, sizeof info[i].name)), info[i].type, {}};
    // A text's size counts the zero byte the library adds behind it.
    uint32_t length = info[i].type == 1 ? info[i].size - 1 : info[i].size;
    f.value.resize(length);
    // An empty vector's data() may be null, so a value of length 0 is queried with this byte's
    // address instead.
    uint8_t none = 0;
    EXPECT_EQ(
        VyPakQueryItemValue(item, f.name.c_str(), f.type, length ? f.value.data() : &none, &length),
        VYPAK_OK)
        << f.name;
    fields.push_back(f);
  }
  VyPakFreeItemFieldInfo(info);
  return fields;
}

uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    // The subtraction gives an all-ones mask when the low bit is set and 0 otherwise, which
    // applies the polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

Bytes StoredTrailer(uint64_t copyOffset, const Bytes& copy, uint64_t copyFrom, uint32_t rawSize,
                    uint32_t fieldCount, uint32_t mark) {
  Bytes plain;
  const auto put64 = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) plain.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put64(copyOffset);
  put64(copy.size());
  put64(copyFrom);
  PutLE32(plain, rawSize);
  PutLE32(plain, fieldCount);
  PutLE32(plain, mark);
  PutLE32(plain, Crc32(copy));
  // The checksum covers the 40 bytes put so far; with itself and the four-letter tag the trailer
  // reaches 48.
  PutLE32(plain, Crc32(plain));
  return Complemented(plain + Text("VYRB"));
}

Bytes CutSaveFile(const CutSave& cut, uint64_t* copyOffset) {
  const Bytes& old = cut.committed;
  Bytes plainHeader = Complemented(Bytes(old.begin(), old.begin() + 16));
  const uint32_t rawSize = LoadLE32Bytes(plainHeader, 8);
  const uint32_t count = LoadLE32Bytes(plainHeader, 12);
  const uint64_t fieldArea = 16 + uint64_t{rawSize};
  // The copy goes behind whichever package is longer, so it overlaps neither.
  const uint64_t offset = std::max<uint64_t>(old.size(), cut.written.size());
  Bytes file = old;
  file.resize(offset, 0xFF);
  for (size_t i = fieldArea + cut.copyFrom; i < cut.written.size(); ++i) file[i] = cut.written[i];
  Bytes copy(old.begin() + static_cast<long>(fieldArea + cut.copyFrom),
             old.begin() + static_cast<long>(fieldArea + cut.copyFrom + cut.copyLength));
  Bytes trailer = StoredTrailer(offset, copy, cut.copyFrom, rawSize, count, cut.trailerMark);
  // The trailer already carries the CRC of the intact copy, so changing a byte now makes the two
  // disagree. The copy must hold at least one byte.
  if (cut.breakCrc) copy[0] ^= 1;
  file = file + copy + trailer;
  if (cut.markHeader) {
    const Bytes marked = Complemented(PlainHeader(rawSize, count, 0x56594649, cut.mark));
    std::copy(marked.begin(), marked.end(), file.begin());
  }
  if (copyOffset != nullptr) *copyOffset = offset;
  return file;
}

}  // namespace vypak::test
