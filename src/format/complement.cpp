#include "format/complement.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// x86 builds with GCC or Clang (Linux and both Windows builds) also carry an
// AVX2 loop, chosen at run time when the processor and the system support
// it.  The loop keeps its values in registers and spills nothing to the
// stack, whose 32-byte alignment Windows does not promise.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && defined(__GNUC__)
#define VYPAK_COMPLEMENT_AVX2 1
#include <immintrin.h>
#endif

namespace vypak {
namespace {

#if defined(VYPAK_COMPLEMENT_AVX2)
// Complements whole 128-byte steps and returns how many bytes it did.
__attribute__((target("avx2"))) size_t ComplementAvx2(uint8_t* p, size_t size) {
  const __m256i ones = _mm256_set1_epi32(-1);
  size_t done = 0;
  for (; size - done >= 128; done += 128) {
    auto* v = reinterpret_cast<__m256i*>(p + done);
    const __m256i a = _mm256_loadu_si256(v + 0);
    const __m256i b = _mm256_loadu_si256(v + 1);
    const __m256i c = _mm256_loadu_si256(v + 2);
    const __m256i d = _mm256_loadu_si256(v + 3);
    _mm256_storeu_si256(v + 0, _mm256_xor_si256(a, ones));
    _mm256_storeu_si256(v + 1, _mm256_xor_si256(b, ones));
    _mm256_storeu_si256(v + 2, _mm256_xor_si256(c, ones));
    _mm256_storeu_si256(v + 3, _mm256_xor_si256(d, ones));
  }
  return done;
}
#endif

}  // namespace

void ComplementBytes(void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
#if defined(VYPAK_COMPLEMENT_AVX2)
  // Reads the flags that the compiler's runtime fills in once; the call
  // before returns at once when they are filled (it is needed in a DLL,
  // whose start-up may not have run the runtime's own initialiser yet).
  if (size >= 256 && (__builtin_cpu_init(), __builtin_cpu_supports("avx2"))) {  // GCOVR_EXCL_BR_LINE: the processor decides; no test can take AVX2 away
    const size_t done = ComplementAvx2(p, size);
    p += done;
    size -= done;
  }
#endif
#if defined(__SSE2__)
  // 64 bytes a step with unaligned loads and stores, whatever the buffer's
  // alignment.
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
