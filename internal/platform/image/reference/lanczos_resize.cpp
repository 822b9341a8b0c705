/*
 * Resizes an RGBA image in up to two passes, horizontal and then vertical, each driven by one
 * table of integer weights for its axis. The first pass writes a complete intermediate image,
 * already rounded to 8 bits, which the second reads as its source. Within a pass the rows are
 * split over threads that share the source and the weights read-only and write separate output
 * rows.
 */
#include "platform/image/reference/lanczos_resize.hpp"

#include "platform/image/lanczos.hpp"
#include "platform/image/split_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::image::reference {
namespace {

using detail::axisWeights;
using detail::lanczos3Weights;
using detail::storeAlphaWeighted;

// Rows [y0, y1) of the horizontal pass.
void horizontalRows(const Rgba8& src, Rgba8& dst, const axisWeights& aw,
                    uint32_t y0, uint32_t y1) {
  const size_t srcStride = size_t{src.width} * 4;
  const size_t dstStride = size_t{dst.width} * 4;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* row = src.pixels.data() + y * srcStride;
    uint8_t* out = dst.pixels.data() + y * dstStride;
    for (uint32_t x = 0; x < dst.width; ++x) {
      const int32_t* w = aw.w.data() + aw.offset[x];
      const uint8_t* p = row + size_t{aw.start[x]} * 4;
      int64_t a = 0, r = 0, g = 0, b = 0;
      for (uint32_t k = 0; k < aw.count[x]; ++k, p += 4) {
        // Colour is summed times weight and alpha, and divided by the alpha sum at the end. With
        // two taps of weight 8192, red 100 at alpha 255 and red 200 at alpha 0 give red 100 and
        // alpha 128, not a mix of both reds.
        const int64_t wa = int64_t{w[k]} * p[3];
        a += wa;
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
      }
      storeAlphaWeighted(out + size_t{x} * 4, a, r, g, b);
    }
  }
}

// Output rows [y0, y1) of the vertical pass, with acc as scratch for one
// row of sums. The sums of a whole output row are built source row by source
// row, so memory is read in order.
void verticalRows(const Rgba8& src, Rgba8& dst, const axisWeights& aw,
                  uint32_t y0, uint32_t y1, std::vector<int64_t>& acc) {
  const size_t stride = size_t{src.width} * 4;
  for (uint32_t y = y0; y < y1; ++y) {
    // The scratch row is reused for every output row of this part, so it must start from zero each
    // time.
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* w = aw.w.data() + aw.offset[y];
    for (uint32_t k = 0; k < aw.count[y]; ++k) {
      const uint8_t* p = src.pixels.data() + (aw.start[y] + k) * stride;
      const int64_t wk = w[k];
      int64_t* s = acc.data();
      for (uint32_t x = 0; x < src.width; ++x, p += 4, s += 4) {
        const int64_t wa = wk * p[3];
        s[3] += wa;
        s[0] += wa * p[0];
        s[1] += wa * p[1];
        s[2] += wa * p[2];
      }
    }
    uint8_t* out = dst.pixels.data() + y * stride;
    for (uint32_t x = 0; x < src.width; ++x) {
      const int64_t* s = acc.data() + size_t{x} * 4;
      // Alpha is the fourth sum in the scratch row but the first argument here.
      storeAlphaWeighted(out + size_t{x} * 4, s[3], s[0], s[1], s[2]);
    }
  }
}

}  // namespace

Rgba8 ResizeLanczos3(const Rgba8& src, Size to, unsigned threads) {
  if (src.width == 0 || src.height == 0 || to.width == 0 || to.height == 0) {
    Rgba8 blank;
    blank.width = to.width;
    blank.height = to.height;
    blank.pixels.assign(size_t{to.width} * to.height * 4, 0);
    return blank;
  }
  // With equal sizes neither pass is needed; past this point at least one axis changes, so the
  // vertical pass below runs only if the height differs.
  if (to == src.size()) return src;
  const Rgba8* in = &src;
  Rgba8 rows;
  if (to.width != src.width) {
    const axisWeights aw = lanczos3Weights(src.width, to.width);
    rows.width = to.width;
    rows.height = src.height;
    rows.pixels.resize(size_t{rows.width} * rows.height * 4);
    detail::splitRows(src.height, detail::partsFor(src.height, threads),
                      [&](unsigned, uint32_t y0, uint32_t y1) {
                        horizontalRows(src, rows, aw, y0, y1);
                      });
    if (to.height == src.height) return rows;
    in = &rows;
  }
  // Read through in, which is the narrowed image if the first pass ran and the caller's image
  // otherwise; its height is still the source height.
  const axisWeights aw = lanczos3Weights(in->height, to.height);
  Rgba8 out;
  out.width = in->width;
  out.height = to.height;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  // Scratch is allocated here, before any thread starts.
  std::vector<std::vector<int64_t>> acc(
      detail::partsFor(to.height, threads),
      std::vector<int64_t>(size_t{in->width} * 4));
  // The part count must match the one that sized acc, since each part uses its own scratch row by
  // index.
  detail::splitRows(to.height, detail::partsFor(to.height, threads),
                    [&](unsigned part, uint32_t y0, uint32_t y1) {
                      verticalRows(*in, out, aw, y0, y1, acc[part]);
                    });
  return out;
}

}  // namespace platform::image::reference
