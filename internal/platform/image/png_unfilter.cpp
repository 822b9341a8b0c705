#include "platform/image/png_unfilter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The vector forms work in integers only, so they give the plain loops'
// bytes exactly; the tests hold one against the other.

namespace platform::image::detail {
namespace {

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

#if defined(__SSE2__)
inline __m128i load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void storeBytes(uint8_t* p, __m128i v, unsigned n) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, n);
}

inline __m128i abs16(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Sub, average and Paeth for 3- and 4-byte pixels, one pixel per step: each
// pixel depends on the one before it, but its bytes go together.
void unfilterPixels(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t n,
                    unsigned bpp) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;  // the pixel to the left, unfiltered
  if (filter == 1) {
    for (size_t i = 0; i < n; i += bpp) {
      a = _mm_add_epi8(load32(cur + i), a);
      storeBytes(cur + i, a, bpp);
    }
  } else if (filter == 3) {
    // _mm_avg_epu8 rounds up and the filter rounds down, but the floor of
    // (a + b) / 2 is ~avg(~a, ~b), and ~(x + ~y) is y - x: with the left
    // pixel kept complemented, each pixel waits on one average and one
    // subtraction only.
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notA = ones;
    for (size_t i = 0; i < n; i += bpp) {
      const __m128i notB = _mm_xor_si128(load32(prev + i), ones);
      notA = _mm_sub_epi8(_mm_avg_epu8(notA, notB), load32(cur + i));
      storeBytes(cur + i, _mm_xor_si128(notA, ones), bpp);
    }
  } else {
    __m128i c = zero;  // the pixel above-left, as int16
    __m128i a16 = zero;
    for (size_t i = 0; i < n; i += bpp) {
      const __m128i b = _mm_unpacklo_epi8(load32(prev + i), zero);
      const __m128i pa = abs16(_mm_sub_epi16(b, c));
      const __m128i pb = abs16(_mm_sub_epi16(a16, c));
      const __m128i pc =
          abs16(_mm_add_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(a16, c)));
      const __m128i notA =
          _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i useC = _mm_cmpgt_epi16(pb, pc);
      const __m128i bOrC =
          _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, b));
      const __m128i pred =
          _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a16));
      const __m128i x =
          _mm_add_epi8(load32(cur + i), _mm_packus_epi16(pred, zero));
      storeBytes(cur + i, x, bpp);
      a16 = _mm_unpacklo_epi8(x, zero);
      c = b;
    }
  }
}
#endif

}  // namespace

void unfilterRowScalar(uint8_t filter, uint8_t* cur, const uint8_t* prev,
                       size_t n, unsigned bpp) {
  const size_t first = std::min<size_t>(bpp, n);
  switch (filter) {
    case 1:
      for (size_t i = bpp; i < n; ++i) cur[i] += cur[i - bpp];
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) cur[i] += prev[i];
      break;
    case 3:
      for (size_t i = 0; i < first; ++i) cur[i] += prev[i] >> 1;
      for (size_t i = bpp; i < n; ++i) {
        cur[i] += static_cast<uint8_t>((cur[i - bpp] + prev[i]) >> 1);
      }
      break;
    case 4:
      // With nothing to the left the predictor is the byte above.
      for (size_t i = 0; i < first; ++i) cur[i] += prev[i];
      for (size_t i = bpp; i < n; ++i) {
        cur[i] += paeth(cur[i - bpp], prev[i], prev[i - bpp]);
      }
      break;
    default:
      break;
  }
}

void unfilterRow(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t n,
                 unsigned bpp) {
#if defined(__SSE2__)
  if (filter == 2) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i x =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(x, b));
    }
    for (; i < n; ++i) cur[i] += prev[i];
    return;
  }
  if ((bpp == 3 || bpp == 4) && filter != 0 && filter <= 4 && n % bpp == 0) {
    unfilterPixels(filter, cur, prev, n, bpp);
    return;
  }
#endif
  unfilterRowScalar(filter, cur, prev, n, bpp);
}

}  // namespace platform::image::detail
