#include "platform/image/image.hpp"
#include "platform/image/lanczos.hpp"
#include "platform/image/split_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::image {
namespace {

__extension__ typedef __int128 int128;

using detail::weightBits;
using detail::weightOne;

// sin(pi * f) on [0, 1/2] as f * P(f^2), with the Taylor coefficients
// (-1)^k pi^(2k+1) / (2k+1)! in 2^-60 fixed point. The kernel is computed in
// integers throughout: a float sin() could differ in its last bit between C
// libraries, compilers and flags, and move a rounded weight.
constexpr int fracBits = 60;
constexpr int64_t sinCoeff[] = {
    3622009729038561421, -5957967193751243515,
    2940138961849664421, -690904962802041567,
    94707759188965404,   -8497528335533855,
    537610532427990,     -25266682271063,
    916809406410,        -26457737288,
    621731906,
};

// sin(pi * p / q) in 2^-60 fixed point, for q > 0.
int64_t sinPiRatio(int64_t p, int64_t q) {
  int64_t t = p % (2 * q);
  if (t < 0) t += 2 * q;
  bool negative = false;
  if (t >= q) {
    t -= q;
    negative = true;
  }
  if (2 * t > q) t = q - t;  // sin(pi - a) = sin(a)
  int64_t f = static_cast<int64_t>((int128{t} << fracBits) / q);
  int64_t f2 = static_cast<int64_t>((int128{f} * f) >> fracBits);
  int64_t acc = sinCoeff[std::size(sinCoeff) - 1];
  for (int k = static_cast<int>(std::size(sinCoeff)) - 2; k >= 0; --k) {
    acc = sinCoeff[k] + static_cast<int64_t>((int128{acc} * f2) >> fracBits);
  }
  int64_t s = static_cast<int64_t>((int128{acc} * f) >> fracBits);
  return negative ? -s : s;
}

// sin(pi * x) / x for x = n / d, in 2^-60 fixed point; pi at x = 0.
int64_t sinOverX(int64_t n, int64_t d) {
  if (n == 0) return sinCoeff[0];
  return static_cast<int64_t>(int128{sinPiRatio(n, d)} * d / n);
}

// Rounds a / b to the nearest integer, halves away from zero, for b > 0.
int128 roundDiv(int128 a, int128 b) {
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

}  // namespace

namespace detail {

// Lanczos-3 weights from src samples to dst samples. Output pixel i has its
// centre at source coordinate (i + 1/2) * src / dst - 1/2; when shrinking,
// the kernel is stretched by src / dst. Every distance is kept as an exact
// fraction n / d of kernel units: n = (2j + 1) * dst - (2i + 1) * src and
// d = 2 * max(src, dst). Taps outside the image are dropped and the rest
// renormalised.
axisWeights lanczos3Weights(uint32_t src, uint32_t dst) {
  axisWeights aw;
  aw.start.resize(dst);
  aw.count.resize(dst);
  aw.offset.resize(dst);
  const int64_t s = src;
  const int64_t t = dst;
  const int64_t d = 2 * std::max(s, t);
  const int64_t reach = 3 * ((s + t - 1) / t) + 2;  // source pixels each side
  std::vector<int64_t> raw;
  for (int64_t i = 0; i < t; ++i) {
    const int64_t centre = ((2 * i + 1) * s) / (2 * t);
    const int64_t lo = std::max<int64_t>(0, centre - reach);
    const int64_t hi = std::min<int64_t>(s - 1, centre + reach);
    raw.clear();
    int64_t first = -1;
    int128 sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const int64_t n = (2 * j + 1) * t - (2 * i + 1) * s;
      if (n <= -3 * d || n >= 3 * d) {
        if (first >= 0) break;
        continue;
      }
      if (first < 0) first = j;
      // sinc(x) * sinc(x / 3) up to the constant factor pi^2 / 3, which the
      // normalisation below removes: 2^-40 fixed point.
      const int64_t k = static_cast<int64_t>(
          (int128{sinOverX(n, d)} * sinOverX(n, 3 * d)) >> (2 * fracBits - 40));
      raw.push_back(k);
      sum += k;
    }
    aw.offset[i] = static_cast<uint32_t>(aw.w.size());
    if (first < 0 || sum <= 0) {
      // Cannot happen for a kernel whose central lobe always has a tap; kept
      // so that a degenerate case still gives a defined pixel.
      aw.start[i] =
          static_cast<uint32_t>(std::clamp<int64_t>(centre, 0, s - 1));
      aw.count[i] = 1;
      aw.w.push_back(weightOne);
      continue;
    }
    aw.start[i] = static_cast<uint32_t>(first);
    aw.count[i] = static_cast<uint32_t>(raw.size());
    int32_t total = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < raw.size(); ++k) {
      const auto q =
          static_cast<int32_t>(roundDiv(int128{raw[k]} << weightBits, sum));
      aw.w.push_back(q);
      total += q;
      if (q > aw.w[aw.offset[i] + biggest]) biggest = k;
    }
    // Rounding may leave the sum a little off; the largest tap takes it.
    aw.w[aw.offset[i] + biggest] += weightOne - total;
  }
  return aw;
}

}  // namespace detail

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
  const axisWeights aw = lanczos3Weights(in->height, to.height);
  Rgba8 out;
  out.width = in->width;
  out.height = to.height;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  // Scratch is allocated here, before any thread starts.
  std::vector<std::vector<int64_t>> acc(
      detail::partsFor(to.height, threads),
      std::vector<int64_t>(size_t{in->width} * 4));
  detail::splitRows(to.height, detail::partsFor(to.height, threads),
                    [&](unsigned part, uint32_t y0, uint32_t y1) {
                      verticalRows(*in, out, aw, y0, y1, acc[part]);
                    });
  return out;
}

Size FitInside(Size image, Size box) {
  if (image.width <= box.width && image.height <= box.height) return image;
  const double r = static_cast<double>(image.width) / image.height;
  const double boxRatio = static_cast<double>(box.width) / box.height;
  Size out;
  if (r > boxRatio) {
    out.width = box.width;
    out.height = static_cast<uint32_t>(box.width / r);
  } else {
    out.height = box.height;
    out.width = static_cast<uint32_t>(box.height * r);
  }
  out.width = std::max<uint32_t>(out.width, 1);
  out.height = std::max<uint32_t>(out.height, 1);
  return out;
}

}  // namespace platform::image
