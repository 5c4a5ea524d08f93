// One field of an item: its name, its type and the storage of its value,
// and how names compare.
//
// Kept true:
//  - A field is 64 bytes, one cache line: a lookup reads one line per field
//    it looks at, and an open fills little memory per field.
//  - A name has at most kNameCapacity bytes.  Up to kInlineName of them
//    (most names) lie inside the field, followed by zeros to kInlineName; a
//    longer name has a block of kNameAreaSize bytes, zero after the name.
//  - A value of length 0 has no storage, one of 1 to kInlineSize bytes
//    (numbers, times, digests, identifiers) lies inside the field, a longer
//    one has a block of exactly its length.  Blocks come from new[] and are
//    owned by the field.
//  - Where the name and the value lie follows from their lengths alone, so
//    the field needs no flags, and the place changes only with the name or
//    the value.
//
// Names are copied once per field when a package opens, where a call to
// memcpy would cost more than the copy: a name from a record, whose name
// bytes are followed by more of it, is copied in whole 16-byte lanes with
// the bytes past the name masked to zero (x86); a name from anywhere else
// with a few fixed-size moves that may overlap and read nothing past it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/field_record.h"
#include "format/layout.h"
#include "item/large_array.h"

namespace vypak {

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

// The table's fields: one array, in the platform's large-array memory.
using FieldArray = detail::LargeArray<ItemField>;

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

// The same number from a field's name area: names that differ in their
// first 8 bytes compare as these numbers do.
inline uint64_t NamePrefix(const ItemField& field) { return LoadBigEndian64(field.NameArea()); }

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

// Inline, like the releases and the moves below: the table swaps a value on
// each set of a name it holds, and moves and releases fields once per field
// in loops over its array (growing it, dropping repeated names, clearing
// it) in files of its own.
inline void ItemField::SwapValue(ItemField& other) noexcept {
  std::swap(type, other.type);
  std::swap(length_, other.length_);
  uint8_t held[kInlineSize];
  std::memcpy(held, bytes_, kInlineSize);
  std::memcpy(bytes_, other.bytes_, kInlineSize);
  std::memcpy(other.bytes_, held, kInlineSize);
}

inline void ItemField::ReleaseValue() noexcept {
  if (length_ > kInlineSize) delete[] block_;  // GCOVR_EXCL_BR_LINE: the null check the compiler adds to delete[]; a value longer than kInlineSize always has its block
  length_ = 0;
  block_ = nullptr;
}

inline void ItemField::ReleaseName() noexcept {
  if (HasNameBlock()) delete[] nameBlock_;  // GCOVR_EXCL_BR_LINE: the null check the compiler adds to delete[]; a name longer than kInlineName always has its block
  nameLength_ = 0;
}

// The name's union and the value's union are copied whole: each holds
// either the bytes or the block's pointer.
inline ItemField::ItemField(ItemField&& other) noexcept
    : type(other.type), length_(other.length_), nameLength_(other.nameLength_) {
  std::memcpy(inlineName_, other.inlineName_, kInlineName);
  std::memcpy(bytes_, other.bytes_, kInlineSize);
  other.length_ = 0;
  other.block_ = nullptr;
  other.nameLength_ = 0;
}

inline ItemField& ItemField::operator=(ItemField&& other) noexcept {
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

// Makes a field named by the first 64 characters of `name`, with room for a
// value of `length` bytes (uninitialised).  Throws std::bad_alloc.
ItemField MakeField(std::string_view name, uint32_t length, int32_t type);

// Names compare as byte strings of unsigned bytes; a prefix sorts first.
// Inline, like NamesEqual: the index, the order and the sort compare names
// in their innermost loops.
inline bool NameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  // Neighbouring names mostly differ within their first 8 bytes, which one
  // comparison of two numbers decides without a loop.
  if (n >= 8) {
    const uint64_t x = detail::LoadBigEndian64(a.data());
    const uint64_t y = detail::LoadBigEndian64(b.data());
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

// Compares two names byte for byte without a call (a library memcmp may be
// a plain byte loop).
inline bool NamesEqual(std::string_view a, std::string_view b) {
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

}  // namespace vypak
