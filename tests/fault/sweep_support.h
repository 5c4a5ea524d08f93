// Shared pieces of the fault sweeps: packages described in plain form, and
// an item's fields read back through the public interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "vypak.h"

namespace vypak::sweep {

using test::Bytes;
using FieldValue = test::Field;

// A package: its raw file and its fields, in name order.
struct Package {
  Bytes raw;
  std::vector<FieldValue> fields;

  Bytes Stored() const { return test::StoredPackage(raw, fields); }
};

// A package with fields of several kinds: a text, an empty value, a name of
// the full 64 characters, and a negative type tag.
inline Package WithFields() {
  return {test::Text("hello"),
          {{"Name", 1, test::Text("sample.exe")},
           {"a", 7, {}},
           {std::string(64, 'x'), 2, test::Pattern(300, 5)},
           {"z", -1, {0xFF, 0x00, 0x01}}}};
}

// Every field of `item`, in the order the info array lists them, with its
// value as a query gives it.  Empty (and a failure recorded) when a call
// fails.
inline std::vector<FieldValue> Fields(Item* item, bool* ok = nullptr) {
  std::vector<FieldValue> out;
  if (ok) *ok = false;
  uint32_t count = 0;
  ItemFieldInfo* info = nullptr;
  if (VyPakGetItemFieldInfo(item, &count, &info) != VYPAK_OK) return out;
  bool good = true;
  for (uint32_t i = 0; i < count && good; ++i) {
    FieldValue f;
    f.name.assign(info[i].name, ::strnlen(info[i].name, sizeof info[i].name));
    f.type = info[i].type;
    uint8_t probe = 0;
    uint32_t length = 0;
    const VyPakStatus s = VyPakQueryItemValue(item, f.name.c_str(), f.type, &probe, &length);
    if (s == VYPAK_BUFFER_TOO_SMALL) {
      f.value.resize(length);
      good = VyPakQueryItemValue(item, f.name.c_str(), f.type, f.value.data(), &length) ==
             VYPAK_OK;
    } else {
      good = s == VYPAK_OK;
    }
    out.push_back(std::move(f));
  }
  VyPakFreeItemFieldInfo(info);
  if (ok) *ok = good;
  return out;
}

// The raw file of `item`, read with a capacity of exactly its size.
inline bool RawFile(Item* item, Bytes* out) {
  uint32_t length = 0;
  uint8_t probe = 0;
  VyPakStatus s = VyPakGetRawFileHere(item, &probe, &length);
  if (s == VYPAK_OK) {
    out->clear();
    return true;
  }
  if (s != VYPAK_BUFFER_TOO_SMALL) return false;
  out->assign(length, 0);
  return VyPakGetRawFileHere(item, out->data(), &length) == VYPAK_OK;
}

}  // namespace vypak::sweep
