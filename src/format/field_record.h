// The 73-byte field record that precedes each value in the field area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/layout.h"
#include "format/little_endian.h"

namespace vypak {

// A plain record's parts; `name` points into the record's bytes, so its
// data() is followed by the rest of the 64 name bytes.
struct FieldRecord {
  std::string_view name;
  uint32_t length = 0;
  int32_t type = 0;
};

// Plain byte form: the name's first 64 bytes zero-padded, byte 64 zero.
// `name` may be any length; it is cut to 64 characters.
void EncodeFieldRecord(const char* name, size_t nameLength, uint32_t length, int32_t type,
                       uint8_t out[kRecordSize]);

// The record's length and type, after its 65 name bytes written already.
inline void EncodeFieldRecordNumbers(uint32_t length, int32_t type, uint8_t out[kRecordSize]) {
  StoreLE32(out + kRecordLengthOffset, length);
  StoreLE32(out + kRecordTypeOffset, static_cast<uint32_t>(type));
}

namespace detail {

// The position of the first zero among the 64 name bytes, or 64.  Opening a
// package runs this once per field, so the x86 builds look at 16 bytes at a
// time instead of calling memchr.
inline size_t NameLength(const uint8_t* in) {
#if defined(__SSE2__)
  // Two 32-byte halves, the second looked at only when the first has no
  // zero (most names are shorter than 32), each as a 32-bit mask: a 32-bit
  // build has no 64-bit count of trailing zeros but a library call.
  const __m128i zero = _mm_setzero_si128();
  const auto half = [&](const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero))) |
           static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero))) << 16;
  };
  const uint32_t low = half(in);
  if (low) return static_cast<size_t>(__builtin_ctz(low));
  const uint32_t high = half(in + 32);
  return high ? 32 + static_cast<size_t>(__builtin_ctz(high)) : kNameCapacity;
#else
  const void* zero = std::memchr(in, 0, kNameCapacity);
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - in) : kNameCapacity;
#endif
}

}  // namespace detail

// Takes the name up to its first zero within 64 bytes; byte 64 is ignored.
inline FieldRecord DecodeFieldRecord(const uint8_t in[kRecordSize]) {
  FieldRecord record;
  record.name = {reinterpret_cast<const char*>(in), detail::NameLength(in)};
  record.length = LoadLE32(in + kRecordLengthOffset);
  record.type = static_cast<int32_t>(LoadLE32(in + kRecordTypeOffset));
  return record;
}

}  // namespace vypak
