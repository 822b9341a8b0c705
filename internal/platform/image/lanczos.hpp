#pragma once

// The Lanczos-3 weights shared by the reference resampler and the fast
// thumbnail path, so that both weigh every tap alike.

#include <cstdint>
#include <vector>

namespace platform::image::detail {

// The weights of each output pixel sum to exactly this.
constexpr int weightBits = 14;
constexpr int32_t weightOne = 1 << weightBits;

// For every output index along one axis: the first source index, the
// number of taps, and their weights (each set summing to weightOne).
struct axisWeights {
  std::vector<uint32_t> start;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;  // into w
  std::vector<int32_t> w;
};

// Lanczos-3 weights from src samples to dst samples (both at least 1).
axisWeights lanczos3Weights(uint32_t src, uint32_t dst);

// One RGBA pixel from alpha-weighted sums (each weighted by weightOne):
// alpha is the weighted mean of alpha, colour the alpha-weighted mean of
// colour, both rounded to nearest and clamped. Shared by both resamplers so
// that they round alike.
inline void storeAlphaWeighted(uint8_t* out, int64_t a, int64_t r, int64_t g,
                               int64_t b) {
  if (a <= 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  auto colour = [a](int64_t c) -> uint8_t {
    if (c <= 0) return 0;
    int64_t v = (c + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
  };
  out[0] = colour(r);
  out[1] = colour(g);
  out[2] = colour(b);
  int64_t alpha = (a + weightOne / 2) >> weightBits;
  out[3] = static_cast<uint8_t>(alpha > 255 ? 255 : alpha);
}

}  // namespace platform::image::detail
