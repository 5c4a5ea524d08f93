// Property: the library's field table agrees with a plain model (a map
// ordered by unsigned bytes) after every step of any sequence of set,
// query, size discovery, info, save, reopen (which drops unsaved changes)
// and raw file reads: the same statuses, the same values, lengths and types,
// the same names in the same order; and no handle is left open.
//
// The input is a byte code: a raw file, then one operation per byte with
// its operands taken from the bytes that follow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "fuzz_check.h"
#include "vypak.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct UnsignedLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c < 0 : a.size() < b.size();
  }
};

struct Value {
  int32_t type;
  Bytes bytes;
};
using Model = std::map<std::string, Value, UnsignedLess>;

// Reads operands from the input; past its end every operand is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Done() const { return p_ >= end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t Number(uint32_t below) {
    const uint32_t v = Byte() | uint32_t{Byte()} << 8;
    return below ? v % below : v;
  }
  Bytes Take(size_t n) {
    Bytes out;
    while (n-- > 0) out.push_back(Byte());
    return out;
  }
  // A name of 0 to 69 characters from a small alphabet, so that names meet;
  // now and then one of any bytes but zero.
  std::string Name() {
    const uint8_t head = Byte();
    const size_t length = head % 70 < 60 ? head % 6 : head % 70;
    std::string name;
    const bool wide = Byte() & 1;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t b = Byte();
      name.push_back(static_cast<char>(wide ? (b ? b : 1) : "aAZz\x80\xff"[b % 6]));
    }
    return name;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

std::string Stored(const std::string& name) { return name.substr(0, 64); }

void CheckInfo(Item* item, const Model& model) {
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  FUZZ_CHECK(VyPakGetItemFieldInfo(item, &count, &info) == VYPAK_OK);
  FUZZ_CHECK(count == model.size());
  uint32_t i = 0;
  for (const auto& [name, value] : model) {
    char expected[64] = {};
    std::memcpy(expected, name.data(), name.size());
    FUZZ_CHECK(std::memcmp(info[i].name, expected, sizeof expected) == 0);
    FUZZ_CHECK(info[i].type == value.type);
    FUZZ_CHECK(info[i].size == value.bytes.size() + (value.type == 1 ? 1 : 0));
    ++i;
  }
  FUZZ_CHECK(VyPakFreeItemFieldInfo(info) == VYPAK_OK);
}

void Query(Item* item, const Model& model, const std::string& name, int32_t type,
           uint32_t capacity) {
  Bytes buffer(capacity + 1, 0xA5);
  uint32_t length = capacity;
  const VyPakStatus s = VyPakQueryItemValue(item, name.c_str(), type, buffer.data(), &length);
  const auto it = model.find(Stored(name));
  if (it == model.end()) {
    FUZZ_CHECK(s == VYPAK_NO_SUCH_FIELD);
    FUZZ_CHECK(length == capacity);
    return;
  }
  const Value& v = it->second;
  if (v.bytes.size() > capacity) {
    FUZZ_CHECK(s == VYPAK_BUFFER_TOO_SMALL);
    FUZZ_CHECK(length == v.bytes.size());
    return;
  }
  FUZZ_CHECK(length == capacity);
  if (v.type != type) {
    FUZZ_CHECK(s == VYPAK_TYPE_MISMATCH);
    return;
  }
  FUZZ_CHECK(s == VYPAK_OK);
  FUZZ_CHECK(std::equal(v.bytes.begin(), v.bytes.end(), buffer.begin()));
  for (size_t k = v.bytes.size(); k < capacity; ++k) FUZZ_CHECK(buffer[k] == 0);
  FUZZ_CHECK(buffer[capacity] == 0xA5);  // nothing beyond the capacity
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fake = vypak::fake;
  fake::Reset();
  Input in(data, size);
  const Bytes raw = in.Take(1 + in.Byte() % 40);
  Bytes scratch = raw;
  Item* item = nullptr;
  FUZZ_CHECK(VyPakCreateFileFromBuffer(&item, scratch.data(), static_cast<uint32_t>(scratch.size()),
                                       "pkg") == VYPAK_OK);
  // The raw file is never empty, so the package is recognised from the
  // start, before any save.
  Model model, saved;

  for (int steps = 0; !in.Done() && steps < 200; ++steps) {
    switch (in.Byte() % 8) {
      case 0:
      case 1: {  // set
        const std::string name = in.Name();
        const auto type = static_cast<int32_t>(in.Byte() % 4) - 1;
        const Bytes value = in.Take(1 + in.Number(300));
        FUZZ_CHECK(VyPakSetItemValue(item, name.c_str(), type, value.data(),
                                     static_cast<uint32_t>(value.size())) == VYPAK_OK);
        model[Stored(name)] = Value{type, value};
        break;
      }
      case 2: {  // query
        const std::string name = in.Name();
        const auto type = static_cast<int32_t>(in.Byte() % 4) - 1;
        Query(item, model, name, type, in.Number(320));
        break;
      }
      case 3: {  // size discovery: no buffer, capacity 0
        const std::string name = in.Name();
        uint32_t length = 0;
        const VyPakStatus s = VyPakQueryItemValue(item, name.c_str(), 99, nullptr, &length);
        const auto it = model.find(Stored(name));
        if (it == model.end()) {
          FUZZ_CHECK(s == VYPAK_NO_SUCH_FIELD);
        } else {
          FUZZ_CHECK(s == VYPAK_BUFFER_TOO_SMALL);  // every value set here has a byte
          FUZZ_CHECK(length == it->second.bytes.size());
        }
        break;
      }
      case 4:
        CheckInfo(item, model);
        break;
      case 5:
        FUZZ_CHECK(VyPakSaveItem(item) == VYPAK_OK);
        saved = model;
        break;
      case 6: {  // release and reopen: unsaved changes are gone
        FUZZ_CHECK(VyPakReleaseItem(item) == VYPAK_OK);
        item = nullptr;
        FUZZ_CHECK(VyPakOpenItem("pkg", &item) == VYPAK_OK);
        model = saved;
        CheckInfo(item, model);
        break;
      }
      case 7: {  // the raw file, exactly and with room to spare
        Bytes got(raw.size() + 8, 0);
        uint32_t length = static_cast<uint32_t>(raw.size());
        FUZZ_CHECK(VyPakGetRawFileHere(item, got.data(), &length) == VYPAK_OK);
        FUZZ_CHECK(std::equal(raw.begin(), raw.end(), got.begin()));
        length = 0;
        FUZZ_CHECK(VyPakGetRawFileHere(item, nullptr, &length) == VYPAK_BUFFER_TOO_SMALL);
        FUZZ_CHECK(length == raw.size());
        break;
      }
    }
    FUZZ_CHECK(fake::OpenHandles() == 0);
  }
  CheckInfo(item, model);
  FUZZ_CHECK(VyPakReleaseItem(item) == VYPAK_OK);
  return 0;
}
