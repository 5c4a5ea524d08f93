// Property: any bytes opened as a package give a documented status and free
// everything (no handle open, no leak), and whatever opens holds together:
// the field information lists unique names in unsigned byte order with
// sizes that match the values a query gives back (found by size
// discovery); the raw file read into memory and restored to a file are the
// stored bytes complemented back; a field set and saved reads back, with
// every other field, from a reopened package in the same order.  And the
// committed state is the one the format's rule gives, made here by hand: a
// header's save mark whose trailer holds sends the open to the copy, put
// back in place; any other header reads in place, whatever follows.
//
// The package lives in the in-memory test file layer, so no disk is used.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "format/complement.h"
#include "format/layout.h"
#include "format/package_header.h"
#include "format/rollback.h"
#include "fuzz_check.h"
#include "vypak.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Value {
  int32_t type;
  Bytes bytes;
  bool operator==(const Value&) const = default;
};
using Fields = std::vector<std::pair<std::string, Value>>;

// Reads every field through the info array and size discovery, checking
// that the two agree.
Fields ReadFields(Item* item) {
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  FUZZ_CHECK(VyPakGetItemFieldInfo(item, &count, &info) == VYPAK_OK);
  FUZZ_CHECK(info != nullptr);
  Fields out;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name(info[i].name, ::strnlen(info[i].name, sizeof info[i].name));
    if (i > 0) {
      const std::string& last = out.back().first;
      // Strictly increasing in unsigned byte order, a prefix first.
      const int c = std::memcmp(last.data(), name.data(), std::min(last.size(), name.size()));
      FUZZ_CHECK(c < 0 || (c == 0 && last.size() < name.size()));
    }
    Value v{info[i].type, {}};
    uint8_t probe = 0xAA;
    uint32_t length = 0;
    // The size is learnt whatever type is named.
    const auto otherType = static_cast<int32_t>(static_cast<uint32_t>(v.type) + 1);
    VyPakStatus s = VyPakQueryItemValue(item, name.c_str(), otherType, &probe, &length);
    if (s == VYPAK_BUFFER_TOO_SMALL) {
      FUZZ_CHECK(length > 0);
      v.bytes.resize(length + 3, 0x55);
      uint32_t capacity = length + 3;
      FUZZ_CHECK(VyPakQueryItemValue(item, name.c_str(), otherType, v.bytes.data(),
                                     &capacity) == VYPAK_TYPE_MISMATCH);
      s = VyPakQueryItemValue(item, name.c_str(), v.type, v.bytes.data(), &capacity);
      FUZZ_CHECK(s == VYPAK_OK);
      FUZZ_CHECK(capacity == length + 3);
      // The rest of the buffer is zero-filled.
      for (uint32_t k = length; k < length + 3; ++k) FUZZ_CHECK(v.bytes[k] == 0);
      v.bytes.resize(length);
    } else {
      // An empty value: no size to learn, and the type is then checked.
      FUZZ_CHECK(s == VYPAK_TYPE_MISMATCH);
      FUZZ_CHECK(VyPakQueryItemValue(item, name.c_str(), v.type, &probe, &length) == VYPAK_OK);
    }
    const uint32_t size = static_cast<uint32_t>(v.bytes.size()) + (v.type == 1 ? 1 : 0);
    FUZZ_CHECK(info[i].size == size);
    out.emplace_back(name, std::move(v));
  }
  FUZZ_CHECK(VyPakFreeItemFieldInfo(info) == VYPAK_OK);
  return out;
}

uint32_t RawSize(Item* item) {
  uint32_t rawSize = 0;
  uint8_t probe = 0;
  VyPakGetRawFileHere(item, &probe, &rawSize);
  return rawSize;
}

void CheckRawFile(Item* item, const uint8_t* data, size_t size) {
  uint32_t rawSize = 0;
  uint8_t probe = 0;
  const VyPakStatus s = VyPakGetRawFileHere(item, &probe, &rawSize);
  FUZZ_CHECK(s == VYPAK_OK || s == VYPAK_BUFFER_TOO_SMALL);
  const uint64_t available = size > 16 ? size - 16 : 0;
  const bool whole = rawSize <= available;
  if (rawSize <= (1u << 16)) {
    Bytes raw(rawSize ? rawSize : 1);
    uint32_t length = rawSize;
    const VyPakStatus got = VyPakGetRawFileHere(item, raw.data(), &length);
    FUZZ_CHECK(length == rawSize);
    FUZZ_CHECK(got == (whole ? VYPAK_OK : VYPAK_INVALID_PACKAGE));
    if (whole) {
      for (uint32_t i = 0; i < rawSize; ++i) FUZZ_CHECK(raw[i] == static_cast<uint8_t>(~data[16 + i]));
    }
  }
  const VyPakStatus u = VyPakUnpackageItem(item, "out");
  FUZZ_CHECK(u == (whole ? VYPAK_OK : VYPAK_INVALID_PACKAGE));
  if (whole) {
    const Bytes out = vypak::fake::GetFile("out");
    FUZZ_CHECK(out.size() == rawSize);
    for (uint32_t i = 0; i < rawSize; ++i) FUZZ_CHECK(out[i] == static_cast<uint8_t>(~data[16 + i]));
  }
  vypak::fake::Remove("out");
}

// The committed package that `data` stands for, by the format's rule: with
// a save's mark and a trailer of that mark that fits and whose copy's CRC
// matches, the copy written back in place and the file cut at it; the
// header's version 1 either way.  Empty when the header is no package's.
Bytes Committed(const uint8_t* data, size_t size) {
  using namespace vypak;
  Bytes out(data, data + size);
  if (size <= kHeaderSize) return out;
  uint8_t plain[kHeaderSize];
  std::memcpy(plain, data, kHeaderSize);
  ComplementBytes(plain, kHeaderSize);
  if (!IsHeaderIdent(plain, kHeaderSize)) return out;
  const PackageHeader header = DecodeHeader(plain);
  const uint64_t fieldArea = kHeaderSize + uint64_t{header.rawSize};
  RollbackTrailer t;
  if (IsSaveMark(header.version) && size >= fieldArea + kTrailerSize &&
      DecodeTrailer(data + size - kTrailerSize, size, header, &t) &&
      Crc32(data + t.copyOffset, static_cast<size_t>(t.copyLength)) == t.copyCrc) {
    std::copy(data + t.copyOffset, data + t.copyOffset + t.copyLength,
              out.begin() + static_cast<long>(fieldArea + t.copyFrom));
    out.resize(static_cast<size_t>(t.copyOffset));
  }
  PackageHeader committed = header;
  committed.version = kPackageVersion;
  EncodeHeader(committed, plain);
  ComplementBytes(plain, kHeaderSize);
  std::copy(plain, plain + kHeaderSize, out.begin());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fake = vypak::fake;
  fake::Reset();
  fake::PutFile("pkg", Bytes(data, data + size));

  const VyPakStatus check = VyPakIsVydepotFile("pkg");
  FUZZ_CHECK(check == VYPAK_OK || check == VYPAK_INVALID_PACKAGE);
  Item* item = reinterpret_cast<Item*>(uintptr_t{1});
  const VyPakStatus opened = VyPakOpenItem("pkg", &item);
  FUZZ_CHECK(opened == VYPAK_OK || opened == VYPAK_INVALID_PACKAGE);
  FUZZ_CHECK(fake::OpenHandles() == 0);
  // The package made by hand from the rule opens the same way.
  const Bytes committed = Committed(data, size);
  fake::PutFile("model", committed);
  Item* byRule = nullptr;
  FUZZ_CHECK(VyPakOpenItem("model", &byRule) == opened);
  if (opened != VYPAK_OK) {
    FUZZ_CHECK(item == nullptr);
    return 0;
  }
  FUZZ_CHECK(check == VYPAK_OK);
  FUZZ_CHECK(item != nullptr);

  Fields fields = ReadFields(item);
  FUZZ_CHECK(ReadFields(byRule) == fields);
  FUZZ_CHECK(VyPakReleaseItem(byRule) == VYPAK_OK);
  fake::Remove("model");
  CheckRawFile(item, data, size);

  // Set one field, named and filled from the input, save, and reopen.
  std::string name = "fuzz";
  if (size > 20) {
    name.assign(reinterpret_cast<const char*>(data + 16), std::min<size_t>(1 + data[20] % 70, size - 16));
  }
  for (char& c : name) c = c ? c : 'z';
  const std::string stored = name.substr(0, 64);
  const Value value{static_cast<int32_t>(size), Bytes(data, data + std::min<size_t>(size, 100))};
  Bytes setBytes = value.bytes;
  if (setBytes.empty()) setBytes.push_back(0);
  FUZZ_CHECK(VyPakSetItemValue(item, name.c_str(), value.type, setBytes.data(),
                               static_cast<uint32_t>(setBytes.size())) == VYPAK_OK);
  std::map<std::string, Value, std::less<>> model;
  for (auto& [n, v] : fields) model[n] = v;
  model[stored] = Value{value.type, setBytes};
  Fields expected;
  for (auto& [n, v] : model) expected.emplace_back(n, v);
  // std::map orders by char, which may be signed; sort as unsigned bytes.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    const int c = std::memcmp(a.first.data(), b.first.data(), std::min(a.first.size(), b.first.size()));
    return c != 0 ? c < 0 : a.first.size() < b.first.size();
  });
  FUZZ_CHECK(ReadFields(item) == expected);

  // A save over a raw file area cut short is refused and writes nothing.
  if (16 + uint64_t{RawSize(item)} > size) {
    FUZZ_CHECK(VyPakSaveItem(item) == VYPAK_INVALID_PACKAGE);
    FUZZ_CHECK(fake::GetFile("pkg") == Bytes(data, data + size));
    FUZZ_CHECK(VyPakReleaseItem(item) == VYPAK_OK);
    return 0;
  }
  FUZZ_CHECK(VyPakSaveItem(item) == VYPAK_OK);
  FUZZ_CHECK(VyPakReleaseItem(item) == VYPAK_OK);
  // The save leaves no mark behind: its header holds version 1.
  {
    const Bytes now = fake::GetFile("pkg");
    FUZZ_CHECK(now.size() > 16);
    FUZZ_CHECK(now[4] == 0xFE && now[5] == 0xFF && now[6] == 0xFF && now[7] == 0xFF);
  }

  Item* again = nullptr;
  FUZZ_CHECK(VyPakOpenItem("pkg", &again) == VYPAK_OK);
  FUZZ_CHECK(ReadFields(again) == expected);
  // The save leaves the raw file area as it was.
  const Bytes now = fake::GetFile("pkg");
  for (size_t i = 0; i < std::min(size, now.size()); ++i) {
    if (i < 16 || i >= 16 + uint64_t{RawSize(again)}) continue;
    FUZZ_CHECK(now[i] == data[i]);
  }
  CheckRawFile(again, now.data(), now.size());
  FUZZ_CHECK(VyPakReleaseItem(again) == VYPAK_OK);
  FUZZ_CHECK(fake::OpenHandles() == 0);
  return 0;
}
