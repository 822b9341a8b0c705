#include "platform/image/lanczos.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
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

}  // namespace platform::image
