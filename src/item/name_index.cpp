#include "item/name_index.h"

#include <algorithm>

namespace vypak {

uint32_t NameIndex::Hash(std::string_view name) {
  // FNV-1a, then a final mix so that the low bits used for the slot depend
  // on every byte.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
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
