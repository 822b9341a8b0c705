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

}  // namespace platform::image::detail
