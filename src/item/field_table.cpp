#include "item/field_table.h"

#include <algorithm>
#include <cstring>

#include "platform/memory.h"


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

}  // namespace

ItemField::ItemField(std::string_view name, uint32_t length, int32_t type_)
    : inlineName_{}, type(type_), block_(nullptr) {
  name = name.substr(0, kNameCapacity);
  if (name.size() > kInlineName) {
    nameBlock_ = new char[kNameAreaSize]();
    CopyName(nameBlock_, name.data(), name.size());
  } else {
    CopyName(inlineName_, name.data(), name.size());
  }
  nameLength_ = static_cast<uint8_t>(name.size());
  if (length > kInlineSize) {
    try {
      block_ = new uint8_t[length];
    } catch (...) {
      ReleaseName();
      throw;
    }
  }
  length_ = length;
}

// The name's union and the value's union are copied whole: each holds
// either the bytes or the block's pointer.
ItemField::ItemField(ItemField&& other) noexcept
    : type(other.type), length_(other.length_), nameLength_(other.nameLength_) {
  std::memcpy(inlineName_, other.inlineName_, kInlineName);
  std::memcpy(bytes_, other.bytes_, kInlineSize);
  other.length_ = 0;
  other.block_ = nullptr;
  other.nameLength_ = 0;
}

ItemField& ItemField::operator=(ItemField&& other) noexcept {
  if (this != &other) {
    ReleaseValue();
    ReleaseName();
    std::memcpy(inlineName_, other.inlineName_, kInlineName);
    nameLength_ = other.nameLength_;
    type = other.type;
    length_ = other.length_;
    std::memcpy(bytes_, other.bytes_, kInlineSize);
    other.length_ = 0;
    other.block_ = nullptr;
    other.nameLength_ = 0;
  }
  return *this;
}

void ItemField::ResizeValue(uint32_t length) {
  uint8_t* block = detail::BlockFor(length);  // first, so that a failure changes nothing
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

void ItemField::ReleaseName() noexcept {
  if (HasNameBlock()) delete[] nameBlock_;
  nameLength_ = 0;
}

ItemField MakeField(std::string_view name, uint32_t length, int32_t type) {
  return ItemField(name, length, type);
}

using detail::LoadBigEndian64;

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

bool NamesEqual(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    // Eight bytes at a time; the last step overlaps the one before it.
    for (size_t i = 0; i + 8 < n; i += 8) {
      uint64_t u, v;
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      if (u != v) return false;
    }
    uint64_t u, v;
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return u == v;
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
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
  const uint32_t positions = PositionMask();
  const uint32_t tag = hash & ~positions;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot == 0) return &slot;
    if ((slot & ~positions) == tag && NamesEqual(fields_[(slot & positions) - 1].Name(), name)) {
      return &slot;
    }
  }
}

ItemField* FieldTable::Find(std::string_view name) {
  if (fields_.empty()) return nullptr;
  IndexPending();
  const Slot* slot = Probe(name, Hash(name));
  return *slot ? &fields_[(*slot & PositionMask()) - 1] : nullptr;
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
    hashes[k % kAhead] = Hash(fields_[k].Name());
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

void FieldTable::Reserve(size_t count) {
  GrowIndexFor(count);
  fields_.reserve(count);
}

namespace {

// The first 8 bytes of a field's name area, zero after the name, as a
// big-endian number: names that differ there compare as these numbers do.
uint64_t NamePrefix(const ItemField& field) { return LoadBigEndian64(field.NameArea()); }

}  // namespace

void FieldTable::Put(ItemField&& field) {
  const std::string_view name = field.Name();
  // Beyond the last name of a run in place, with no tail, a name is new;
  // anything else needs a lookup.
  const size_t count = fields_.size();
  const bool appends = tail_.empty() && order_.empty() &&
                       (count == 0 || NameLess(fields_.back().Name(), name));
  if (!appends && count != 0) {
    IndexPending();
    Slot* slot = Probe(name, Hash(name));
    if (*slot != 0) {
      fields_[(*slot & PositionMask()) - 1].SwapValue(field);
      return;  // `field` now holds the old value and releases it
    }
  }
  // Every allocation comes before any change, so a failure leaves the table
  // as it was and holding no new block.
  SlotArray larger = LargerIndexFor(count + 1);
  if (count == fields_.capacity()) {
    fields_.reserve(std::max<size_t>(16, 2 * count));  // unchanged if it throws
  }
  if (!appends && tail_.size() == tail_.capacity()) {
    tail_.reserve(std::max<size_t>(16, 2 * tail_.size()));
  }
  if (!larger.empty()) {
    slots_.swap(larger);
    indexed_ = 0;
  }
  const uint64_t prefix = NamePrefix(field);
  fields_.push_back(std::move(field));  // entered into the index by the next lookup
  if (appends) {
    runCount_ = count + 1;
  } else {
    tail_.push_back(TailEntry{prefix, static_cast<uint32_t>(count)});
  }
}

void FieldTable::NoteLoaded(const ItemField& field, uint64_t before, uint64_t prefix) {
  if (!loadedInOrder_) {
    AddKey(prefix, fields_.size() - 1);
    return;
  }
  if (&field == fields_.data() ||
      (before == prefix && NameLess((&field)[-1].Name(), field.Name()))) {
    return;  // in order so far
  }
  // The first name out of order: keys for the fields loaded so far, and from
  // now on for each as it comes.
  const size_t count = fields_.size();
  keys_.reserve(fields_.capacity());
  for (size_t i = 0; i < count; ++i) AddKey(NamePrefix(fields_[i]), i);
  loadedInOrder_ = false;
}

void FieldTable::MakeLoadRoom() {
  const size_t count = fields_.size();
  if (count == fields_.capacity()) fields_.reserve(std::max<size_t>(16, 2 * count));
  if (2 * (count + 1) > slots_.size()) GrowIndexFor(count + 1);
  loadRoom_ = std::min(fields_.capacity(), slots_.size() / 2) - count;
}

void FieldTable::AddKey(uint64_t prefix, size_t index) {
  prefixesDiffer_ |= keys_.empty() ? 0 : prefix ^ keys_.front().prefix;
  keys_.push_back(SortKey{prefix, static_cast<uint32_t>(index)});
}

void FieldTable::FinishLoading() {
  if (loadedInOrder_) {
    runCount_ = fields_.size();
  } else {
    SortLoaded();
  }
  loadedInOrder_ = true;
  loadRoom_ = 0;
}

namespace {

// Sorts `keys` by the bits of the prefix from `low` up (those above are the
// same in every key), keeping the order of keys equal there: one pass per
// digit, least significant first, skipping digits that are the same in
// every key.  Large tables take 12-bit digits (few passes, and few enough
// counters that a pass's writes stay in the cache), small ones 8-bit digits
// (fewer counters to clear and add up).  `scratch` has the size of `keys`;
// the result is in `keys`.
template <typename Keys>
void RadixSortByPrefix(Keys& keys, Keys& scratch, int low, int digits, int bits) {
  const size_t n = keys.size();
  const size_t radix = size_t{1} << bits;
  const auto digit = [bits, low, radix](uint64_t prefix, int d) {
    return static_cast<size_t>((prefix >> (low + bits * d)) & (radix - 1));
  };
  std::vector<uint32_t> counts(radix * static_cast<size_t>(digits), 0);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t prefix = keys[i].prefix;
    for (int d = 0; d < digits; ++d) ++counts[radix * static_cast<size_t>(d) + digit(prefix, d)];
  }
  for (int d = 0; d < digits; ++d) {
    uint32_t* count = &counts[radix * static_cast<size_t>(d)];
    if (count[digit(keys[0].prefix, d)] == n) continue;  // one value throughout
    uint32_t start = 0;
    for (size_t v = 0; v < radix; ++v) {
      const uint32_t c = count[v];
      count[v] = start;
      start += c;
    }
    for (size_t i = 0; i < n; ++i) scratch[count[digit(keys[i].prefix, d)]++] = keys[i];
    keys.swap(scratch);
  }
}

}  // namespace

void FieldTable::SortLoaded() {
  size_t count = fields_.size();
  KeyArray keys;
  keys.swap(keys_);
  KeyArray scratch(count);  // not cleared
  // The radix sort orders by a window of the prefixes that starts at their
  // highest differing bit; names equal in the window are then put in order
  // by the rest of the prefix and the name, and fields of one name by
  // position.  Shared leading bytes thus cost no passes, and the few names
  // that agree within the window sort among themselves.
  const bool large = count >= (size_t{1} << 14);
  const int bits = large ? 12 : 8;
  const int digits = large ? 3 : 4;
  const int top = prefixesDiffer_ ? 63 - __builtin_clzll(prefixesDiffer_) : 0;
  const int low = std::max(0, top + 1 - bits * digits);
  if (prefixesDiffer_ != 0) RadixSortByPrefix(keys, scratch, low, digits, bits);
  prefixesDiffer_ = 0;
  const auto less = [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::string_view x = fields_[a.index].Name();
    const std::string_view y = fields_[b.index].Name();
    if (NameLess(x, y)) return true;
    if (NameLess(y, x)) return false;
    return a.index < b.index;
  };
  for (size_t i = 0; i < count;) {
    size_t j = i + 1;
    while (j < count && (keys[j].prefix >> low) == (keys[i].prefix >> low)) ++j;
    if (j - i > 1) std::sort(keys.begin() + static_cast<ptrdiff_t>(i),
                             keys.begin() + static_cast<ptrdiff_t>(j), less);
    i = j;
  }
  const auto sameName = [&](size_t i) {
    return keys[i].prefix == keys[i + 1].prefix &&
           NamesEqual(fields_[keys[i].index].Name(), fields_[keys[i + 1].index].Name());
  };
  size_t firstRepeat = 0;
  while (firstRepeat + 1 < count && !sameName(firstRepeat)) ++firstRepeat;
  if (firstRepeat + 1 < count) {
    // Of each name only the last field loaded stays.  `scratch` (free now)
    // holds, by position, kDropped or the position the field moves to.
    constexpr uint32_t kDropped = UINT32_MAX;
    for (size_t i = 0; i < count; ++i) scratch[i].index = 0;
    for (size_t i = firstRepeat; i + 1 < count; ++i) {
      if (sameName(i)) scratch[keys[i].index].index = kDropped;
    }
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      if (scratch[i].index == kDropped) continue;
      if (kept != i) fields_[kept] = std::move(fields_[i]);  // releases a dropped value
      scratch[i].index = static_cast<uint32_t>(kept++);
    }
    fields_.erase(fields_.begin() + static_cast<ptrdiff_t>(kept), fields_.end());
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t moved = scratch[keys[i].index].index;
      if (moved != kDropped) keys[out++].index = moved;
    }
    count = out;
  }
  PositionArray order(count);  // not cleared
  bool inPlace = true;
  for (size_t i = 0; i < count; ++i) {
    order[i] = keys[i].index;
    inPlace = inPlace && keys[i].index == i;
  }
  if (inPlace) order.clear();
  order_.swap(order);
  runCount_ = fields_.size();
  indexed_ = 0;
}

size_t FieldTable::RunPositionOf(std::string_view name, size_t from) const {
  // Steps of growing size find a bound, then halving finds the place: the
  // cost follows the distance from `from`, so a walk that merges many tail
  // fields looks at the run near its place and one that merges a few does
  // not look at most of it.
  size_t low = from;
  size_t step = 1;
  size_t high = from;
  while (high < runCount_ && NameLess(fields_[RunAt(high)].Name(), name)) {
    low = high + 1;
    high = low + step - 1;
    step *= 2;
  }
  high = std::min(high, runCount_);
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (NameLess(fields_[RunAt(middle)].Name(), name)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool FieldTable::TailLess(const TailEntry& a, const TailEntry& b) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return NameLess(fields_[a.index].Name(), fields_[b.index].Name());
}

void FieldTable::SortTail() {
  if (tailSorted_ == tail_.size()) return;
  const auto less = [this](const TailEntry& a, const TailEntry& b) { return TailLess(a, b); };
  const auto middle = tail_.begin() + static_cast<ptrdiff_t>(tailSorted_);
  std::sort(middle, tail_.end(), less);
  // Merges with the part sorted before; without memory for a buffer the
  // merge works in place, more slowly.
  std::inplace_merge(tail_.begin(), middle, tail_.end(), less);
  tailSorted_ = tail_.size();
}

void FieldTable::Clear() {
  fields_.clear();
  order_.clear();
  tail_.clear();
  indexed_ = 0;
  runCount_ = 0;
  tailSorted_ = 0;
  loadedInOrder_ = true;
  keys_.clear();
  prefixesDiffer_ = 0;
  lastPrefix_ = 0;
  loadRoom_ = 0;
}

}  // namespace vypak
