#include "item/field_table.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

namespace vypak {

FieldValue::FieldValue(uint32_t length) : block_(nullptr) {
  if (length == 0) return;
  if (length <= kInlineSize) {
    kind_ = Kind::kInline;
  } else {
    block_ = new uint8_t[length];
    kind_ = Kind::kBlock;
  }
}

FieldValue& FieldValue::operator=(FieldValue&& other) noexcept {
  if (this != &other) {
    Release();
    TakeFrom(other);
  }
  return *this;
}

void FieldValue::swap(FieldValue& other) noexcept {
  FieldValue held(std::move(other));
  other = std::move(*this);
  *this = std::move(held);
}

void FieldValue::TakeFrom(FieldValue& other) noexcept {
  kind_ = other.kind_;
  if (kind_ == Kind::kInline) {
    std::memcpy(bytes_, other.bytes_, kInlineSize);
  } else {
    block_ = other.block_;
  }
  other.block_ = nullptr;
  other.kind_ = Kind::kNone;
}

void FieldValue::Release() noexcept {
  if (kind_ == Kind::kBlock) delete[] block_;
  block_ = nullptr;
  kind_ = Kind::kNone;
}

ItemField MakeField(std::string_view name, uint32_t length, int32_t type) {
  ItemField field;
  const size_t n = std::min(name.size(), kNameCapacity);
  std::memcpy(field.name, name.data(), n);
  field.name[n] = '\0';
  field.nameLength = static_cast<uint8_t>(n);
  field.length = length;
  field.type = type;
  field.value = FieldValue(length);
  return field;
}

bool NameLess(std::string_view a, std::string_view b) {
  // Names are short and, in sorted order, differ within the first few bytes:
  // a plain loop beats a call to memcmp here.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

uint32_t FieldTable::Hash(std::string_view name) {
  // FNV-1a, then a final mix so that the low bits used for the slot depend
  // on every byte.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
}

FieldTable::Slot* FieldTable::Probe(std::string_view name, uint32_t hash) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.index == 0) return &slot;
    if (slot.hash == hash && fields_[slot.index - 1].Name() == name) return &slot;
  }
}

ItemField* FieldTable::Find(std::string_view name) {
  if (fields_.empty()) return nullptr;
  IndexPending();
  Slot* slot = Probe(name, Hash(name));
  return slot->index ? &fields_[slot->index - 1] : nullptr;
}

FieldTable::SlotArray FieldTable::LargerIndexFor(size_t count) const {
  if (2 * count <= slots_.size()) return {};
  size_t wanted = slots_.empty() ? 16 : slots_.size();
  while (wanted < 2 * count) wanted *= 2;
  if (wanted == slots_.size()) return {};
  return SlotArray(wanted, Slot{0, 0});
}

void FieldTable::GrowIndexFor(size_t count) {
  SlotArray larger = LargerIndexFor(count);
  if (larger.empty()) return;
  slots_.swap(larger);
  indexed_ = 0;
}

void FieldTable::IndexPending() {
  const size_t count = fields_.size();
  if (indexed_ == count) return;
  const size_t mask = slots_.size() - 1;
  // The hashes are worked out a few fields ahead and their slots fetched
  // into the cache meanwhile, so that a large index does not wait on memory
  // once per field.
  constexpr size_t kAhead = 8;
  uint32_t hashes[kAhead];
  const auto ahead = [&](size_t k) {
    if (k >= count) return;
    hashes[k % kAhead] = Hash(fields_[k].Name());
    __builtin_prefetch(&slots_[hashes[k % kAhead] & mask], 1);
  };
  for (size_t k = indexed_; k < indexed_ + kAhead; ++k) ahead(k);
  for (size_t k = indexed_; k < count; ++k) {
    const uint32_t hash = hashes[k % kAhead];
    ahead(k + kAhead);
    // Names in the array are distinct, so the first empty slot is the one.
    size_t i = hash & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<uint32_t>(k + 1), hash};
  }
  indexed_ = count;
}

void FieldTable::ClearIndex() {
  std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
  indexed_ = 0;
}

void FieldTable::Reserve(size_t count) {
  GrowIndexFor(count);
  fields_.reserve(count);
}

void FieldTable::Put(ItemField&& field) {
  const std::string_view name = field.Name();
  // In a sorted array a name beyond the last one is new; anything else needs
  // a lookup.
  const bool appends = sorted_ && (fields_.empty() || NameLess(fields_.back().Name(), name));
  if (!appends && !fields_.empty()) {
    IndexPending();
    Slot* slot = Probe(name, Hash(name));
    if (slot->index != 0) {
      ItemField& existing = fields_[slot->index - 1];
      existing.value.swap(field.value);
      existing.length = field.length;
      existing.type = field.type;
      return;  // `field` now holds the old value and releases it
    }
  }
  // Both allocations come before any change, so a failure leaves the table
  // as it was and holding no new block.
  SlotArray larger = LargerIndexFor(fields_.size() + 1);
  if (fields_.size() == fields_.capacity()) {
    fields_.reserve(std::max<size_t>(16, 2 * fields_.size()));  // unchanged if it throws
  }
  if (!larger.empty()) {
    slots_.swap(larger);
    indexed_ = 0;
  }
  if (!appends) sorted_ = false;
  fields_.push_back(std::move(field));  // entered into the index by the next lookup
}

void FieldTable::SortIfNeeded() {
  if (sorted_) return;
  std::sort(fields_.begin(), fields_.end(),
            [](const ItemField& a, const ItemField& b) { return NameLess(a.Name(), b.Name()); });
  ClearIndex();  // positions changed; the next lookup enters them again
  sorted_ = true;
}

void FieldTable::Clear() {
  fields_.clear();
  ClearIndex();
  sorted_ = true;
}

}  // namespace vypak
