// An item's fields, kept in name order with a hash index for lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "format/field_record.h"
#include "format/layout.h"
#include "platform/memory.h"

namespace vypak {

// One field of an item.  Values of up to kInlineSize bytes (numbers, times,
// digests, identifiers) are kept inside the field: they need no block of
// their own and lie beside the name in memory.  Longer values live in a
// block from new[] owned by the field.  Which of the two holds the value
// follows from its length, so the length changes only with the value.
class ItemField {
 public:
  static constexpr size_t kInlineSize = 16;

  ItemField() noexcept : name{}, block_(nullptr) {}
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
  ~ItemField() { ReleaseValue(); }

  std::string_view Name() const { return {name, nameLength}; }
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

  char name[kNameAreaSize];  // at most 64 characters, zero from their end on
  uint8_t nameLength = 0;
  int32_t type = 0;

 private:
  bool IsInline() const { return length_ - 1 < kInlineSize; }  // 1 to kInlineSize
  void ReleaseValue() noexcept;

  uint32_t length_ = 0;  // bytes in the value
  union {
    uint8_t* block_;  // lengths above kInlineSize; null for 0
    uint8_t bytes_[kInlineSize];
  };
};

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

// Fields live in one array.  Lookups go through an open-addressing hash
// index, so they cost the same at any size.  Names arrive mostly in order (a
// package this library wrote stores them sorted), so the array is kept as
// it comes and sorted only when a name arrived out of order and the order is
// asked for.  A name that sorts after every other one is new without a
// lookup, so such fields are appended without touching the index; the index
// room is allocated as fields are added, and the fields not yet in it are
// entered by the next lookup, all at once (an open of a large package builds
// the whole index in one cache-friendly pass, or never if nothing is looked
// up).
class FieldTable {
 public:
  size_t Count() const { return fields_.size(); }

  // Never allocates, so it cannot fail.
  ItemField* Find(std::string_view name);

  // Inserts `field` under its name; a field of that name already present
  // takes over its value and type.  Throws std::bad_alloc with the
  // table unchanged.
  void Put(ItemField&& field);

  // Adds the field `record` describes, with no lookup and no copy, when the
  // table is in name order, the record's name sorts after every name in it,
  // and Reserve made room for one more field.  The new field has room for
  // the value (uninitialised).  Returns null, with nothing changed, when
  // those conditions do not hold.  Throws std::bad_alloc, only for the
  // value, with the table unchanged.
  ItemField* AppendInOrder(const FieldRecord& record);

  // Makes room for `count` fields in all; throws std::bad_alloc.
  void Reserve(size_t count);

  // Visits every field in name order.  Fields a few places ahead are
  // fetched into the cache meanwhile, so that a walk over a large table (a
  // save) does not wait on memory once per field.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    SortIfNeeded();
    constexpr size_t kAhead = 8;
    const size_t count = fields_.size();
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) __builtin_prefetch(&fields_[i + kAhead]);
      visit(fields_[i]);
    }
  }

  void Clear();

 private:
  struct Slot {
    uint32_t index;  // position in fields_ plus one; 0 for an empty slot
    uint32_t hash;
  };
  using FieldArray = std::vector<ItemField, detail::ArrayAllocator<ItemField>>;
  using SlotArray = std::vector<Slot, detail::ArrayAllocator<Slot>>;

  static uint32_t Hash(std::string_view name);
  Slot* Probe(std::string_view name, uint32_t hash);
  // An empty index of the size `count` fields need, or nothing when the
  // present one is large enough.  Throws std::bad_alloc.
  SlotArray LargerIndexFor(size_t count) const;
  void GrowIndexFor(size_t count);
  // Enters fields_[indexed_, end) into the index, clearing it first when it
  // holds none; allocates nothing.
  void IndexPending();
  void SortIfNeeded();

  FieldArray fields_;
  // Size 0 or a power of two, at least twice the number of fields, so at
  // most half full; holds fields_[0, indexed_), and is not even cleared
  // while that is none.
  SlotArray slots_;
  size_t indexed_ = 0;
  bool sorted_ = true;  // fields_ is in strictly increasing name order
};

}  // namespace vypak
