/*
 * Scales an image in two passes, along the rows and then down the columns. Source rows come from a
 * callback and are spread into int16 planes, weighted sums are taken over the planes, and each
 * pass rounds its sums back to 8-bit pixels. packAxis prepares the weights and decides per axis
 * whether 32-bit sums are enough; if not, 64-bit loops do the same work. Both passes are split
 * into ranges of rows with scratch buffers of their own, and they meet in the shared intermediate
 * rows, which must be complete before the column pass starts.
 */
#include "platform/image/fast_resample.hpp"

#include "platform/image/split_rows.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every kernel here works in integers only, so the vector forms give the
// plain loops' bytes exactly; the tests hold one against the other.

namespace platform::image::detail {
namespace {

// Colour planes of an RGBA row hold alpha * colour - colourBias, which fits
// int16; a sum of weights times those planes is then off by colourBias times
// the weights' sum, weightOne, which is added back.
constexpr int32_t colourBias = 32768;
// Added only after a sum is widened to 64 bits: a 32-bit sum may already lie close to 2^31, and
// the addition would overflow it.
constexpr int64_t colourBiasSum = int64_t{colourBias} * weightOne;

}  // namespace

packedAxis packAxis(uint32_t src, uint32_t dst) {
  packedAxis p;
  p.exact = lanczos3Weights(src, dst);
  p.offset.resize(dst);
  p.padded.resize(dst);
  p.narrow = true;
  for (uint32_t i = 0; i < dst; ++i) {
    const uint32_t n = p.exact.count[i];
    // Rounds up to whole vectors of eight: 10 taps become (10 + 7) / 8 * 8 = 16, six of them zero,
    // while 16 taps stay 16.
    const uint32_t padded = (n + 7) / 8 * 8;
    p.offset[i] = static_cast<uint32_t>(p.w.size());
    p.padded[i] = padded;
    // Sum of the weights' absolute values, the worst case for a running sum. At the limit, 65535 *
    // 32768 = 2147450880, just under 2^31 = 2147483648.
    int64_t magnitude = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t w = p.exact.w[p.exact.offset[i] + k];
      if (w < -32767 || w > 32767) p.narrow = false;
      magnitude += std::abs(int64_t{w});
      p.w.push_back(static_cast<int16_t>(w));
    }
    // The zero weights cancel whatever samples lie past the last tap, so those samples may hold
    // any value but must be readable memory.
    p.w.resize(p.w.size() + (padded - n), 0);
    // Samples reach 32768 in magnitude: any partial sum stays below 2^31.
    if (magnitude > 65535) p.narrow = false;
  }
  return p;
}

// Serves builds without SSE2 and channel counts that have no vector form. Unlike the vector form
// it does not need n to be a multiple of 8.
void dotPlanesScalar(const int16_t* w, const int16_t* planes, size_t stride,
                     uint32_t n, unsigned channels, int32_t* sums) {
  for (unsigned c = 0; c < channels; ++c) {
    const int16_t* p = planes + c * stride;
    int32_t s = 0;
    for (uint32_t k = 0; k < n; ++k) s += int32_t{w[k]} * p[k];
    sums[c] = s;
  }
}

#if defined(__SSE2__)
namespace {
// Adds the four lanes by folding twice: 1, 2, 3, 4 plus its swapped halves gives 4, 6, 4, 6, and
// adding swapped neighbours gives 10 in every lane.
inline int32_t horizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

template <unsigned C>
void dotPlanesVector(const int16_t* w, const int16_t* planes, size_t stride,
                     uint32_t n, int32_t* sums) {
  __m128i acc[C];
  for (unsigned c = 0; c < C; ++c) acc[c] = _mm_setzero_si128();
  for (uint32_t k = 0; k < n; k += 8) {
    const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    for (unsigned c = 0; c < C; ++c) {
      const __m128i pv = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(planes + c * stride + k));
      // Multiplies eight weights by eight samples and adds neighbouring products, giving four
      // 32-bit partial sums per channel. The lanes stay separate until the loop ends.
      acc[c] = _mm_add_epi32(acc[c], _mm_madd_epi16(wv, pv));
    }
  }
  for (unsigned c = 0; c < C; ++c) sums[c] = horizontalSum(acc[c]);
}
}  // namespace
#endif

void dotPlanes(const int16_t* w, const int16_t* planes, size_t stride,
               uint32_t n, unsigned channels, int32_t* sums) {
#if defined(__SSE2__)
  // The channel count becomes a template argument, so the inner loops have a fixed length. Any
  // other count, such as 2, falls through to the plain loop.
  switch (channels) {
    case 1:
      return dotPlanesVector<1>(w, planes, stride, n, sums);
    case 3:
      return dotPlanesVector<3>(w, planes, stride, n, sums);
    case 4:
      return dotPlanesVector<4>(w, planes, stride, n, sums);
    default:
      break;
  }
#endif
  dotPlanesScalar(w, planes, stride, n, channels, sums);
}

void accumulatePairScalar(int32_t* acc, const int16_t* r0, const int16_t* r1,
                          int16_t w0, int16_t w1, size_t n) {
  for (size_t x = 0; x < n; ++x) acc[x] += int32_t{w0} * r0[x] + w1 * r1[x];
}

void accumulatePair(int32_t* acc, const int16_t* r0, const int16_t* r1,
                    int16_t w0, int16_t w1, size_t n) {
#if defined(__SSE2__)
  // Puts w0 in the low half and w1 in the high half of every 32-bit lane. Without the cast to
  // uint16_t, the sign bits of a negative w0 would overwrite w1.
  const __m128i wp = _mm_set1_epi32(static_cast<int32_t>(
      static_cast<uint16_t>(w0) | (uint32_t{static_cast<uint16_t>(w1)} << 16)));
  for (size_t x = 0; x < n; x += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
    __m128i* out = reinterpret_cast<__m128i*>(acc + x);
    // Interleaving the two rows puts r0[x] beside r1[x], so one multiply-add gives w0 * r0[x] + w1
    // * r1[x]. The low half covers x to x + 3, the high half below x + 4 to x + 7.
    _mm_storeu_si128(
        out, _mm_add_epi32(_mm_loadu_si128(out),
                           _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wp)));
    _mm_storeu_si128(
        out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1),
                               _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wp)));
  }
#else
  accumulatePairScalar(acc, r0, r1, w0, w1, n);
#endif
}

namespace {

// An opaque sample from its weighted sum s. With alpha 255 throughout, the
// alpha-weighted mean (255 s + 255 * 2^13) / (255 * 2^14) is exactly this.
inline uint8_t storeOpaque(int64_t s) {
  // Adding half of weightOne rounds to nearest. Negative weights can push a sum below 0 or above
  // 255, hence the clamp: s = -20000 gives -11808 >> 14 = -1, stored as 0.
  const int64_t v = (s + weightOne / 2) >> weightBits;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// Expects the sums in plane order, which for RGBA is alpha first and then the three colours.
inline void storeSums(pixelKind kind, const int64_t* s, uint8_t* out) {
  if (kind == pixelKind::rgba) {
    storeAlphaWeighted(out, s[0], s[1] + colourBiasSum, s[2] + colourBiasSum,
                       s[3] + colourBiasSum);
  } else {
    for (unsigned c = 0; c < channelsOf(kind); ++c) out[c] = storeOpaque(s[c]);
  }
}

// Pixels of `kind` as planes of int16 with the given stride: the samples
// themselves, or for RGBA alpha and then alpha * colour - colourBias.
void toPlanes(const uint8_t* px, uint32_t n, pixelKind kind, int16_t* planes,
              size_t stride) {
  switch (kind) {
    case pixelKind::gray:
      for (uint32_t x = 0; x < n; ++x) planes[x] = px[x];
      break;
    case pixelKind::rgb:
      for (uint32_t x = 0; x < n; ++x, px += 3) {
        planes[x] = px[0];
        planes[stride + x] = px[1];
        planes[2 * stride + x] = px[2];
      }
      break;
    case pixelKind::rgba:
      for (uint32_t x = 0; x < n; ++x, px += 4) {
        const int32_t a = px[3];
        planes[x] = static_cast<int16_t>(a);
        // The product runs from 0 to 255 * 255 = 65025, so the stored value runs from -32768 to
        // 32257 and fits int16.
        planes[stride + x] = static_cast<int16_t>(a * px[0] - colourBias);
        planes[2 * stride + x] = static_cast<int16_t>(a * px[1] - colourBias);
        planes[3 * stride + x] = static_cast<int16_t>(a * px[2] - colourBias);
      }
      break;
  }
}

inline void toRgba(const uint8_t* px, uint32_t n, pixelKind kind,
                   uint8_t* out) {
  switch (kind) {
    case pixelKind::gray:
      for (uint32_t x = 0; x < n; ++x, out += 4) {
        out[0] = out[1] = out[2] = px[x];
        out[3] = 255;
      }
      break;
    case pixelKind::rgb:
      for (uint32_t x = 0; x < n; ++x, px += 3, out += 4) {
        out[0] = px[0];
        out[1] = px[1];
        out[2] = px[2];
        out[3] = 255;
      }
      break;
    case pixelKind::rgba:
      std::memcpy(out, px, size_t{n} * 4);
      break;
  }
}

// Sums of one output pixel over planes: the int16 weights with 32-bit sums
// when the axis allows, else the exact weights with 64-bit sums.
inline void tapSums(const packedAxis& ax, uint32_t i, const int16_t* planes,
                    size_t stride, unsigned channels, int64_t* s) {
  const uint32_t start = ax.exact.start[i];
  if (ax.narrow) {
    int32_t sums[4];
    // May read up to 7 samples past the last tap, and so past the row's end; the caller's stride
    // has to leave that room.
    dotPlanes(ax.w.data() + ax.offset[i], planes + start, stride, ax.padded[i],
              channels, sums);
    for (unsigned c = 0; c < channels; ++c) s[c] = sums[c];
    return;
  }
  const int32_t* w = ax.exact.w.data() + ax.exact.offset[i];
  for (unsigned c = 0; c < channels; ++c) {
    const int16_t* p = planes + c * stride + start;
    int64_t sum = 0;
    for (uint32_t k = 0; k < ax.exact.count[i]; ++k) {
      sum += int64_t{w[k]} * p[k];
    }
    s[c] = sum;
  }
}

// Only grows, so buffers are reused between images and may hold old contents. Users must write
// what they read, unless a zero weight cancels it.
template <class T>
void ensure(std::vector<std::vector<T>>& v, unsigned parts, size_t n) {
  if (v.size() < parts) v.resize(parts);
  for (unsigned p = 0; p < parts; ++p) {
    if (v[p].size() < n) v[p].assign(n, 0);
  }
}

}  // namespace

// If neither side changes, rows are only converted to RGBA. The buffers in b are written
// throughout, so two calls must not use the same b at once.
void resampleRows(uint32_t width, uint32_t height, pixelKind kind,
                  const rowReader& rows, Size to, unsigned threads,
                  resampleBuffers& b, Rgba8& out, bool wide) {
  const unsigned C = channelsOf(kind);
  const bool horizontal = to.width != width;
  const bool vertical = to.height != height;
  out.width = to.width;
  out.height = to.height;
  out.pixels.resize(size_t{to.width} * to.height * 4);

  packedAxis hx, vy;
  if (horizontal) hx = packAxis(width, to.width);
  if (vertical) vy = packAxis(height, to.height);
  if (wide) hx.narrow = vy.narrow = false;

  // Planes of the horizontal pass's rows, each padded to a multiple of 8
  // for the vertical kernel; the padding holds zeros.
  const size_t midStride = (size_t{to.width} + 7) / 8 * 8;
  // A multiple of 8, so the column pass can treat all planes of a row as one array and needs no
  // channel loop while summing.
  const size_t midRow = midStride * C;
  if (vertical && b.mid.size() < midRow * height) b.mid.resize(midRow * height);

  // A source row's planes reach 7 past the row for the padded taps.
  const size_t srcStride = size_t{width} + 8;
  const unsigned parts = partsFor(height, threads);
  // All scratch is sized before the rows are split, because growing the outer vectors inside the
  // parts would move buffers that other parts are using.
  ensure(b.rowScratch, parts, size_t{width} * 4 + 16);
  ensure(b.planeScratch, parts, srcStride * C);
  ensure(b.outScratch, parts, size_t{to.width} * 4);

  splitRows(height, parts, [&](unsigned part, uint32_t y0, uint32_t y1) {
    uint8_t* scratch = b.rowScratch[part].data();
    int16_t* planes = b.planeScratch[part].data();
    uint8_t* q = b.outScratch[part].data();
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* px = rows(y, scratch);
      if (horizontal) {
        toPlanes(px, width, kind, planes, srcStride);
        for (uint32_t x = 0; x < to.width; ++x) {
          int64_t s[4];
          tapSums(hx, x, planes, srcStride, C, s);
          storeSums(kind, s, q + size_t{x} * C);
        }
        // From here on the row is the resampled one, already rounded to 8 bits, to.width pixels
        // wide and of the same kind as the source.
        px = q;
      }
      if (vertical) {
        int16_t* m = b.mid.data() + midRow * y;
        toPlanes(px, to.width, kind, m, midStride);
        for (unsigned c = 0; c < C; ++c) {
          // b.mid may still hold an earlier image's rows, so each plane's padding is cleared
          // again. Its sums are computed below but never stored.
          std::fill(m + c * midStride + to.width, m + (c + 1) * midStride, 0);
        }
      } else {
        toRgba(px, to.width, kind,
               out.pixels.data() + size_t{y} * to.width * 4);
      }
    }
  });
  // Without a column pass, the loop above has already written the finished rows to out.
  if (!vertical) return;

  // The output height can give a different number of parts than the source height, so the scratch
  // is checked again.
  const unsigned vparts = partsFor(to.height, threads);
  ensure(b.acc, vparts, midRow);
  ensure(b.outScratch, vparts, size_t{to.width} * 4);
  splitRows(to.height, vparts, [&](unsigned part, uint32_t y0, uint32_t y1) {
    int32_t* acc = b.acc[part].data();
    uint8_t* q = b.outScratch[part].data();
    std::vector<int64_t> sums64;
    if (!vy.narrow) sums64.resize(midRow);
    for (uint32_t y = y0; y < y1; ++y) {
      const uint32_t start = vy.exact.start[y];
      const uint32_t n = vy.exact.count[y];
      // Taps may lie in rows that another part of the first pass wrote, which is why the passes
      // cannot be merged into one split.
      auto row = [&](uint32_t k) {
        return b.mid.data() + midRow * (start + k);
      };
      if (vy.narrow) {
        std::fill(acc, acc + midRow, 0);
        const int16_t* w = vy.w.data() + vy.offset[y];
        uint32_t k = 0;
        for (; k + 1 < n; k += 2) {
          accumulatePair(acc, row(k), row(k + 1), w[k], w[k + 1], midRow);
        }
        // An odd last tap pairs with a zero weight on the same row.
        if (k < n) accumulatePair(acc, row(k), row(k), w[k], 0, midRow);
      } else {
        std::fill(sums64.begin(), sums64.end(), 0);
        const int32_t* w = vy.exact.w.data() + vy.exact.offset[y];
        for (uint32_t k = 0; k < n; ++k) {
          const int16_t* r = row(k);
          for (size_t x = 0; x < midRow; ++x) sums64[x] += int64_t{w[k]} * r[x];
        }
      }
      for (uint32_t x = 0; x < to.width; ++x) {
        int64_t s[4];
        for (unsigned c = 0; c < C; ++c) {
          // Sums lie plane after plane, so one pixel's channels are midStride apart: with to.width
          // 250 the stride is 256, and channel 2 of pixel 5 is at 517.
          const size_t at = c * midStride + x;
          s[c] = vy.narrow ? int64_t{acc[at]} : sums64[at];
        }
        storeSums(kind, s, q + size_t{x} * C);
      }
      toRgba(q, to.width, kind, out.pixels.data() + size_t{y} * to.width * 4);
    }
  });
}

}  // namespace platform::image::detail
