#include "item/field_table.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vypak {

namespace {

// Copies `size` bytes, at most 64, with a few fixed-size moves that may
// overlap: names are copied once per field when a package opens, and a call
// to memcpy would cost more than the copy.
template <size_t kStep>
void CopyEnds(char* to, const char* from, size_t size) {
  std::memcpy(to, from, kStep);
  std::memcpy(to + size - kStep, from + size - kStep, kStep);
}

void CopyName(char* to, const char* from, size_t size) {
  if (size > 32) {
    CopyEnds<32>(to, from, size);
  } else if (size >= 16) {
    CopyEnds<16>(to, from, size);
  } else if (size >= 8) {
    CopyEnds<8>(to, from, size);
  } else if (size >= 4) {
    CopyEnds<4>(to, from, size);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// Fills the 65-byte `to` with the first `size` of the 64 bytes at `from`,
// and zeros after them.  It runs once per field when a package opens, so the
// x86 builds mask the bytes 16 at a time instead of branching on the size.
void CopyNameArea(char* to, const char* from, size_t size) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(size));
  const __m128i first = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int i = 0; i < 4; ++i) {
    const __m128i position = _mm_add_epi8(first, _mm_set1_epi8(static_cast<char>(16 * i)));
    const __m128i keep = _mm_cmplt_epi8(position, limit);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), _mm_and_si128(bytes, keep));
  }
  to[kNameCapacity] = '\0';
#else
  std::memcpy(to, from, size);
  std::memset(to + size, 0, kNameAreaSize - size);
#endif
}

// A block for a value that is not kept inline; null for the others.  Throws
// std::bad_alloc.
uint8_t* BlockFor(uint32_t length) {
  return length > ItemField::kInlineSize ? new uint8_t[length] : nullptr;
}

}  // namespace

ItemField::ItemField(std::string_view name_, uint32_t length, int32_t type_)
    : name{}, type(type_), length_(length), block_(BlockFor(length)) {
  name_ = name_.substr(0, kNameCapacity);
  CopyName(name, name_.data(), name_.size());
  nameLength = static_cast<uint8_t>(name_.size());
}

// The name area is written whole by the copy, so it is not cleared first.
ItemField::ItemField(const FieldRecord& record)
    : nameLength(static_cast<uint8_t>(record.name.size())),
      type(record.type),
      length_(record.length),
      block_(BlockFor(record.length)) {
  CopyNameArea(name, record.name.data(), record.name.size());
}

ItemField::ItemField(ItemField&& other) noexcept
    : nameLength(other.nameLength), type(other.type), length_(other.length_) {
  std::memcpy(name, other.name, sizeof name);
  std::memcpy(bytes_, other.bytes_, kInlineSize);  // the block's pointer or the bytes
  other.length_ = 0;
  other.block_ = nullptr;
}

ItemField& ItemField::operator=(ItemField&& other) noexcept {
  if (this != &other) {
    ReleaseValue();
    std::memcpy(name, other.name, sizeof name);
    nameLength = other.nameLength;
    type = other.type;
    length_ = other.length_;
    std::memcpy(bytes_, other.bytes_, kInlineSize);
    other.length_ = 0;
    other.block_ = nullptr;
  }
  return *this;
}

void ItemField::ResizeValue(uint32_t length) {
  uint8_t* block = BlockFor(length);  // first, so that a failure changes nothing
  ReleaseValue();
  length_ = length;
  block_ = block;
}

void ItemField::SwapValue(ItemField& other) noexcept {
  std::swap(type, other.type);
  std::swap(length_, other.length_);
  uint8_t held[kInlineSize];
  std::memcpy(held, bytes_, kInlineSize);
  std::memcpy(bytes_, other.bytes_, kInlineSize);
  std::memcpy(other.bytes_, held, kInlineSize);
}

void ItemField::ReleaseValue() noexcept {
  if (length_ > kInlineSize) delete[] block_;
  length_ = 0;
  block_ = nullptr;
}

ItemField MakeField(std::string_view name, uint32_t length, int32_t type) {
  return ItemField(name, length, type);
}

namespace {

// Eight bytes as a big-endian number, so that numbers compare as the bytes
// do.
uint64_t LoadBigEndian64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // Neighbouring names mostly differ within their first 8 bytes, which one
  // comparison of two numbers decides without a loop.
  if (n >= 8) {
    const uint64_t x = LoadBigEndian64(a.data());
    const uint64_t y = LoadBigEndian64(b.data());
    if (x != y) return x < y;
    i = 8;
  }
  for (; i < n; ++i) {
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
  return SlotArray(wanted);  // cleared when first used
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
  if (indexed_ == 0) std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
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
      fields_[slot->index - 1].SwapValue(field);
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

ItemField* FieldTable::AppendInOrder(const FieldRecord& record) {
  const size_t count = fields_.size();
  if (!sorted_ || count == fields_.capacity() || 2 * (count + 1) > slots_.size()) return nullptr;
  if (count != 0 && !NameLess(fields_.back().Name(), record.name)) return nullptr;
  // Made in place; if its value cannot be allocated, the array is unchanged.
  return &fields_.emplace_back(record);
}

void FieldTable::SortIfNeeded() {
  if (sorted_) return;
  std::sort(fields_.begin(), fields_.end(),
            [](const ItemField& a, const ItemField& b) { return NameLess(a.Name(), b.Name()); });
  indexed_ = 0;  // positions changed; the next lookup enters them again
  sorted_ = true;
}

void FieldTable::Clear() {
  fields_.clear();
  indexed_ = 0;
  sorted_ = true;
}

}  // namespace vypak
