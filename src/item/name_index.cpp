#include "item/name_index.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vypak {

namespace {

template <typename Word>
Word LoadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

uint32_t NameIndex::Hash(std::string_view name) {
  // A word of the name at a time, the last word overlapping the one before
  // it, then a final mix so that the low bits used for the slot and the high
  // bits kept as a tag depend on every byte.  A name has at most 64 bytes:
  // a few multiplications, where a byte at a time took one per byte.
  //  - Each step folds the high bits of its product back down: a product
  //    alone carries a difference only upwards, so names that differ in the
  //    top bytes of two words could cancel out.
  //  - The length enters through a product of its own: xored in plain, it
  //    would cancel against a difference in the first byte ("cb" against
  //    "bbb" made the same word).
  const char* p = name.data();
  const size_t n = name.size();
#if UINTPTR_MAX > 0xFFFFFFFFu
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  constexpr uint64_t kMix = 0xD6E8FEB86659FD93u;
  const auto step = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  uint64_t h = 0x2545F4914F6CDD1Du ^ (n * kMix);
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) h = step(h, LoadWord<uint64_t>(p + i));
    h = step(h, LoadWord<uint64_t>(p + n - 8));
  } else if (n >= 4) {
    h = step(h, LoadWord<uint32_t>(p) | uint64_t{LoadWord<uint32_t>(p + n - 4)} << 32);
  } else if (n > 0) {
    const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    h = step(h, byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
  }
  h ^= h >> 32;
  h *= kMix;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
#else
  // 32-bit words, where a 64-bit multiplication takes three.
  constexpr uint32_t kMul = 0x9E3779B1u;
  const auto step = [](uint32_t h, uint32_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 15);
  };
  uint32_t h = 0x7F4A7C15u ^ (static_cast<uint32_t>(n) * 0x85EBCA6Bu);
  if (n >= 4) {
    for (size_t i = 0; i + 4 < n; i += 4) h = step(h, LoadWord<uint32_t>(p + i));
    h = step(h, LoadWord<uint32_t>(p + n - 4));
  } else if (n > 0) {
    const auto byte = [p](size_t i) { return uint32_t{static_cast<unsigned char>(p[i])}; };
    h = step(h, byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16);
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
#endif
}

NameIndex::Slot* NameIndex::Probe(const FieldArray& fields, std::string_view name,
                                  uint32_t hash) {
  const size_t mask = slots_.size() - 1;
  const uint32_t positions = PositionMask();
  const uint32_t tag = hash & ~positions;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot == 0) return &slot;
    if ((slot & ~positions) == tag && NamesEqual(fields[(slot & positions) - 1].Name(), name)) {
      return &slot;
    }
  }
}

ItemField* NameIndex::Find(FieldArray& fields, std::string_view name) {
  if (fields.empty()) return nullptr;
  IndexPending(fields);
  const Slot* slot = Probe(fields, name, Hash(name));
  return *slot ? &fields[(*slot & PositionMask()) - 1] : nullptr;
}

void NameIndex::IndexPending(const FieldArray& fields) {
  const size_t count = fields.size();
  if (indexed_ == count) return;
  if (indexed_ == 0) std::fill(slots_.begin(), slots_.end(), Slot{0});
  const size_t mask = slots_.size() - 1;
  const uint32_t positions = PositionMask();
  // The hashes are worked out a few fields ahead and their slots fetched
  // into the cache meanwhile, so that a large index does not wait on memory
  // once per field.
  constexpr size_t kAhead = 8;
  uint32_t hashes[kAhead];
  const auto ahead = [&](size_t k) {
    if (k >= count) return;
    hashes[k % kAhead] = Hash(fields[k].Name());
    __builtin_prefetch(&slots_[hashes[k % kAhead] & mask], 1);
  };
  for (size_t k = indexed_; k < indexed_ + kAhead; ++k) ahead(k);
  for (size_t k = indexed_; k < count; ++k) {
    const uint32_t hash = hashes[k % kAhead];
    ahead(k + kAhead);
    // Names in the array are distinct, so the first empty slot is the one.
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = (hash & ~positions) | static_cast<uint32_t>(k + 1);
  }
  indexed_ = count;
}

}  // namespace vypak
