// An item's fields, kept in name order with a hash index for lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/field_record.h"
#include "format/layout.h"
#include "platform/memory.h"

namespace vypak {

// One field of an item, 64 bytes: one cache line for a lookup, and little
// memory to fill when a package opens.  Names of up to kInlineName bytes
// (most names) and values of up to kInlineSize bytes (numbers, times,
// digests, identifiers) are kept inside the field; a longer name has a
// 65-byte block and a longer value a block of its own, both from new[] and
// owned by the field.  Which of the two holds each follows from its length,
// so the place changes only with the name or the value.
class ItemField {
 public:
  static constexpr size_t kInlineSize = 16;
  static constexpr size_t kInlineName = 32;

  ItemField() noexcept : inlineName_{}, block_(nullptr) {}
  // A field named by the first 64 characters of `name`, with room for a
  // value of `length` bytes (uninitialised).  Throws std::bad_alloc.
  ItemField(std::string_view name, uint32_t length, int32_t type);
  // The field a plain record describes, with room for its value.  Throws
  // std::bad_alloc.
  explicit ItemField(const FieldRecord& record);
  ItemField(ItemField&& other) noexcept;
  ItemField& operator=(ItemField&& other) noexcept;
  ItemField(const ItemField&) = delete;
  ItemField& operator=(const ItemField&) = delete;
  ~ItemField() {
    ReleaseValue();
    ReleaseName();
  }

  std::string_view Name() const { return {NameArea(), nameLength_}; }
  // The name followed by zeros: kInlineName bytes for a name kept inline,
  // kNameAreaSize for one in a block.
  const char* NameArea() const { return HasNameBlock() ? nameBlock_ : inlineName_; }
  // Writes the first `size` bytes (at most kNameAreaSize) of the name area
  // a record holds: the name, then zeros.
  void CopyNameArea(char* out, size_t size) const;
  uint32_t Length() const { return length_; }
  // The value's bytes, plain; null when the length is 0.  An inline value
  // (length 1 to kInlineSize) has kInlineSize bytes here, so that a caller
  // may copy all of them at once.
  uint8_t* Value() { return IsInline() ? bytes_ : block_; }
  const uint8_t* Value() const { return IsInline() ? bytes_ : block_; }

  // Room for a value of `length` bytes (uninitialised) in place of the
  // present one.  Throws std::bad_alloc with the field unchanged.
  void ResizeValue(uint32_t length);
  // Swaps value, length and type with `other`.
  void SwapValue(ItemField& other) noexcept;

 private:
  bool IsInline() const { return length_ - 1 < kInlineSize; }  // 1 to kInlineSize
  bool HasNameBlock() const { return nameLength_ > kInlineName; }
  // Takes the name: `size` (at most 64) bytes at `from`, followed there by
  // at least 64 - `size` more that are not part of it (a record's name
  // bytes).  Throws std::bad_alloc with the field unnamed.
  void TakeName(const char* from, size_t size);
  void ReleaseValue() noexcept;
  void ReleaseName() noexcept;

  union {
    char inlineName_[kInlineName];  // names up to kInlineName, zero after them
    char* nameBlock_;               // longer names: kNameAreaSize bytes, zero after the name
  };

 public:
  int32_t type = 0;

 private:
  uint32_t length_ = 0;  // bytes in the value
  uint8_t nameLength_ = 0;
  union alignas(8) {
    uint8_t* block_;  // lengths above kInlineSize; null for 0
    uint8_t bytes_[kInlineSize];
  };
};

static_assert(sizeof(ItemField) == 64, "a field fills one cache line");

namespace detail {

// A block for a value that is not kept inline; null for the others.  Throws
// std::bad_alloc.
inline uint8_t* BlockFor(uint32_t length) {
  return length > ItemField::kInlineSize ? new uint8_t[length] : nullptr;
}

// Fills the 16 * kLanes bytes at `to` with the first `size` of the bytes at
// `from` (which has at least as many readable) and zeros after them.  It
// runs once per field when a package opens, so the x86 builds mask the bytes
// 16 at a time instead of branching on the size.
template <int kLanes>
inline void CopyPadded(char* to, const char* from, size_t size) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(size));
  const __m128i first = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int i = 0; i < kLanes; ++i) {
    const __m128i position = _mm_add_epi8(first, _mm_set1_epi8(static_cast<char>(16 * i)));
    const __m128i keep = _mm_cmplt_epi8(position, limit);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), _mm_and_si128(bytes, keep));
  }
#else
  std::memcpy(to, from, size);
  std::memset(to + size, 0, 16 * kLanes - size);
#endif
}

// Eight bytes as a big-endian number, so that numbers compare as the bytes
// do.
inline uint64_t LoadBigEndian64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The first 8 bytes of a record's name, zero after the name, as a
// big-endian number.  The name bytes are followed by at least 8 more of the
// record, so the load stays inside it; it reads the record, not the field
// just written from it, so that it need not wait for those stores.
inline uint64_t NamePrefix(const FieldRecord& record) {
  const uint64_t bytes = LoadBigEndian64(record.name.data());
  const size_t size = record.name.size();
  return size >= 8 ? bytes : bytes & ~(~uint64_t{0} >> (8 * size));
}

}  // namespace detail

// Inline: a package's open makes one per field.  A record is followed by
// the rest of its 64 name bytes, so the name is copied with fixed-size
// moves.
inline ItemField::ItemField(const FieldRecord& record) : type(record.type), block_(nullptr) {
  TakeName(record.name.data(), record.name.size());
  if (record.length > kInlineSize) {
    try {
      block_ = new uint8_t[record.length];
    } catch (...) {
      ReleaseName();
      throw;
    }
  }
  length_ = record.length;
}

// Inline, so that the sizes are known where it is called: a save and a
// field listing copy one name area per field.
inline void ItemField::CopyNameArea(char* out, size_t size) const {
  if (HasNameBlock()) {
    std::memcpy(out, nameBlock_, size);
  } else if (size > kInlineName) {
    std::memcpy(out, inlineName_, kInlineName);
    std::memset(out + kInlineName, 0, size - kInlineName);
  } else {
    std::memcpy(out, inlineName_, size);
  }
}

inline void ItemField::TakeName(const char* from, size_t size) {
  if (size <= kInlineName) {
    detail::CopyPadded<2>(inlineName_, from, size);
  } else {
    char* block = new char[kNameAreaSize];
    detail::CopyPadded<4>(block, from, size);
    block[kNameCapacity] = '\0';
    nameBlock_ = block;
  }
  nameLength_ = static_cast<uint8_t>(size);
}

// Makes a field named by the first 64 characters of `name`, with room for a
// value of `length` bytes (uninitialised).  Throws std::bad_alloc.
ItemField MakeField(std::string_view name, uint32_t length, int32_t type);

// Names compare as byte strings of unsigned bytes; a prefix sorts first.
bool NameLess(std::string_view a, std::string_view b);

namespace detail {

// Allocates the table's arrays through the platform's large-array memory.
template <typename T>
struct ArrayAllocator {
  using value_type = T;
  ArrayAllocator() = default;
  template <typename U>
  ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateArray(n * sizeof(T))); }
  // Elements made without arguments are default-initialised, so that a new
  // index is not cleared before it is needed.
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  void deallocate(T* p, size_t n) noexcept { FreeArray(p, n * sizeof(T)); }
  friend bool operator==(const ArrayAllocator&, const ArrayAllocator&) { return true; }
};

}  // namespace detail

// Fields live in one array and never move once added, so that the hash
// index, which finds a field by its position, stays valid.  The name order
// is kept beside the array:
//  - the run, positions [0, runCount_): in name order as they lie, or, when
//    order_ is not empty, in the order order_ lists them (a package stored
//    out of order, sorted once when it has been read);
//  - the tail, positions [runCount_, end): fields put since that sort
//    before some name already present, listed by tail_, which is sorted
//    when the order is next asked for and merged with the run while it is
//    walked.
// A package this library wrote stores its names in order, and setting a
// name that sorts after every other one extends the run without a lookup;
// one new name elsewhere costs a sort of the tail, not of the table.  The
// index room is allocated as fields are added, and the fields not yet in
// it are entered by the next lookup, all at once (an open of a large
// package builds the whole index in one cache-friendly pass, or never if
// nothing is looked up).
class FieldTable {
 public:
  size_t Count() const { return fields_.size(); }

  // Never allocates, so it cannot fail.
  ItemField* Find(std::string_view name);

  // Inserts `field` under its name; a field of that name already present
  // takes over its value and type.  Throws std::bad_alloc with the
  // table unchanged.
  void Put(ItemField&& field);

  // Reading a package: on an empty table, Load adds the field `record`
  // describes at the end, with no lookup and no copy, whatever its name;
  // names may come in any order and repeat.  The new field has room for
  // the value (uninitialised).  FinishLoading then puts the names in order
  // and, of fields with one name, keeps the one loaded last.  No other call
  // may come between.  Both throw std::bad_alloc; the table must then be
  // cleared.
  // Load is inline: an open makes one call per field.
  ItemField& Load(const FieldRecord& record) {
    if (loadRoom_ == 0) MakeLoadRoom();
    --loadRoom_;
    // Made in place; if its value cannot be allocated, the array is
    // unchanged.
    ItemField& field = fields_.emplace_back(record);
    // The last name's prefix, kept, decides the order of most names without
    // a look at that field.
    const uint64_t prefix = detail::NamePrefix(record);
    const uint64_t before = lastPrefix_;
    lastPrefix_ = prefix;
    if (!loadedInOrder_ || !(before < prefix)) NoteLoaded(field, before, prefix);
    return field;
  }
  void FinishLoading();

  // Makes room for `count` fields in all; throws std::bad_alloc.
  void Reserve(size_t count);

  // Visits every field in name order.  Allocates nothing.  Fields a few
  // places ahead are fetched into the cache meanwhile, so that a walk over
  // a large table (a save) does not wait on memory once per field.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    SortTail();
    size_t run = 0;
    for (const TailEntry& entry : tail_) {
      ItemField& field = fields_[entry.index];
      const size_t stop = RunPositionOf(field.Name(), run);
      VisitRun(run, stop, visit);
      visit(field);
      run = stop;
    }
    VisitRun(run, runCount_, visit);
  }

  void Clear();

 private:
  // 0 for an empty slot; else the field's position in fields_ plus one in
  // the bits of PositionMask(), and above them the same bits of the name's
  // hash, which rule out nearly every other name without a look at its
  // field.  Four bytes, so that the index of a large table takes half the
  // memory pages that a position and a whole hash would, and a lookup
  // misses the TLB less often.
  using Slot = uint32_t;
  // A field outside the run: its name's first 8 bytes as a big-endian
  // number (which orders most names without touching the field) and its
  // position.
  struct TailEntry {
    uint64_t prefix;
    uint32_t index;
  };
  // A loaded field to be sorted: 12 bytes instead of 16, since the sort
  // moves every key once per pass.
#pragma pack(push, 4)
  struct SortKey {
    uint64_t prefix;
    uint32_t index;
  };
#pragma pack(pop)
  using FieldArray = std::vector<ItemField, detail::ArrayAllocator<ItemField>>;
  using SlotArray = std::vector<Slot, detail::ArrayAllocator<Slot>>;
  using PositionArray = std::vector<uint32_t, detail::ArrayAllocator<uint32_t>>;
  using TailArray = std::vector<TailEntry, detail::ArrayAllocator<TailEntry>>;
  using KeyArray = std::vector<SortKey, detail::ArrayAllocator<SortKey>>;

  static uint32_t Hash(std::string_view name);
  // The low bits of a slot that hold a position plus one: as many as the
  // index has slots' bits (positions stay below half the slot count).
  uint32_t PositionMask() const {
    const int bits = __builtin_ctzll(static_cast<unsigned long long>(slots_.size()));
    return bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;
  }
  Slot* Probe(std::string_view name, uint32_t hash);
  // An empty index of the size `count` fields need, or nothing when the
  // present one is large enough.  Throws std::bad_alloc.
  SlotArray LargerIndexFor(size_t count) const;
  void GrowIndexFor(size_t count);
  // Enters fields_[indexed_, end) into the index, clearing it first when it
  // holds none; allocates nothing.
  void IndexPending();

  // The position of the i-th field of the run in name order.
  size_t RunAt(size_t i) const { return order_.empty() ? i : order_[i]; }
  // The first place in the run, from `from` on, whose name sorts after
  // `name` (which is not in the run).
  size_t RunPositionOf(std::string_view name, size_t from) const;
  template <typename Visit>
  void VisitRun(size_t begin, size_t end, Visit& visit) {
    constexpr size_t kAhead = 8;
    if (order_.empty()) {
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) __builtin_prefetch(&fields_[i + kAhead]);
        visit(fields_[i]);
      }
    } else {
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) __builtin_prefetch(&fields_[order_[i + kAhead]]);
        visit(fields_[order_[i]]);
      }
    }
  }
  bool TailLess(const TailEntry& a, const TailEntry& b) const;
  // Puts tail_ in name order; allocates nothing.
  void SortTail();
  // Grows the array and the index for at least one more loaded field.
  void MakeLoadRoom();
  // The rest of Load where the prefixes alone do not show the name in
  // order: a name equal in its first 8 bytes, the first name, the first
  // name out of order, or any name of a package read out of order.
  void NoteLoaded(const ItemField& field, uint64_t before, uint64_t prefix);
  // Adds the sort key of fields_[index] while loading out of order.
  void AddKey(uint64_t prefix, size_t index);
  // Sorts a loaded table whose names did not come in order, keeping the
  // last field of each name.  Throws std::bad_alloc.
  void SortLoaded();

  FieldArray fields_;
  // Size 0 or a power of two, at least twice the number of fields, so at
  // most half full; holds fields_[0, indexed_), and is not even cleared
  // while that is none.
  SlotArray slots_;
  size_t indexed_ = 0;
  size_t runCount_ = 0;
  PositionArray order_;  // empty, or the run's positions in name order
  TailArray tail_;       // the tail's fields, the first tailSorted_ in order
  size_t tailSorted_ = 0;
  bool loadedInOrder_ = true;  // while loading: every name came in order
  // While loading out of order: a key per field loaded, made while its
  // record is at hand, and the bits in which the prefixes differ.
  KeyArray keys_;
  uint64_t prefixesDiffer_ = 0;
  uint64_t lastPrefix_ = 0;  // while loading: the last field's name prefix
  // While loading: fields that fit the array and the index as they are.
  size_t loadRoom_ = 0;
};

// Compares two names byte for byte without a call (a library memcmp may be
// a plain byte loop).
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace vypak
