#include "format/complement.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vypak {

void ComplementBytes(void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
#if defined(__SSE2__)
  // 64 bytes a step with unaligned loads and stores: as fast as memcpy on the
  // page-cached sizes the library copies, whatever the buffer's alignment.
  const __m128i ones = _mm_set1_epi32(-1);
  for (; size >= 64; p += 64, size -= 64) {
    auto* v = reinterpret_cast<__m128i*>(p);
    const __m128i a = _mm_loadu_si128(v + 0);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);
    const __m128i d = _mm_loadu_si128(v + 3);
    _mm_storeu_si128(v + 0, _mm_xor_si128(a, ones));
    _mm_storeu_si128(v + 1, _mm_xor_si128(b, ones));
    _mm_storeu_si128(v + 2, _mm_xor_si128(c, ones));
    _mm_storeu_si128(v + 3, _mm_xor_si128(d, ones));
  }
  for (; size >= 16; p += 16, size -= 16) {
    auto* v = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(v, _mm_xor_si128(_mm_loadu_si128(v), ones));
  }
#endif
  // Word-wide through memcpy, which compilers turn into plain loads and
  // stores without alignment or aliasing assumptions.
  for (; size >= sizeof(uint64_t); p += sizeof(uint64_t), size -= sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    w = ~w;
    std::memcpy(p, &w, sizeof w);
  }
  for (; size > 0; ++p, --size) *p = static_cast<uint8_t>(~*p);
}

}  // namespace vypak
