/*
 * Holds the vector kernels, and the resampler's default path, against the plain or 64-bit loops
 * that must give identical results. Inputs are pseudo-random from fixed seeds, mixed with extreme
 * values, and every comparison is exact.
 */
#include "platform/image/fast_resample.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform::image {
namespace {

using support::XorShift;

TEST(dotPlanes, VectorFormsMatchThePlainLoops) {
  XorShift r(12);
  for (unsigned channels : {1u, 3u, 4u}) {
    // A sum reaches at most 48 * 1365 * 32768 = 2,146,959,360, just under the int32 limit of
    // 2,147,483,647.
    const uint32_t n = 48;
    // Wider than n, so that a kernel stepping by n instead of stride would read the wrong samples.
    const size_t stride = 64;
    std::vector<int16_t> w(n), planes(stride * channels);
    // Extreme values: the largest weights against the largest samples.
    for (auto& v : w) v = static_cast<int16_t>(r.next() % 2 ? 1365 : -1365);
    for (auto& v : planes) {
      v = static_cast<int16_t>(r.next() % 3 == 0 ? -32768 : r.next());
    }
    int32_t vec[4], plain[4];
    detail::dotPlanes(w.data(), planes.data(), stride, n, channels, vec);
    detail::dotPlanesScalar(w.data(), planes.data(), stride, n, channels,
                            plain);
    for (unsigned c = 0; c < channels; ++c) EXPECT_EQ(vec[c], plain[c]) << c;
  }
  std::vector<int16_t> r0(72), r1(72);
  for (size_t i = 0; i < r0.size(); ++i) {
    r0[i] = static_cast<int16_t>(r.next());
    r1[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
  }
  // Starting at 5 exposes a kernel that overwrites acc instead of adding to it.
  std::vector<int32_t> vec(72, 5), plain(72, 5);
  detail::accumulatePair(vec.data(), r0.data(), r1.data(), -3000, 30000, 72);
  detail::accumulatePairScalar(plain.data(), r0.data(), r1.data(), -3000, 30000,
                               72);
  EXPECT_TRUE(vec == plain);
}

TEST(resampleRows, WideLoopsGiveTheSameBytes) {
  for (detail::pixelKind kind :
       {detail::pixelKind::gray, detail::pixelKind::rgb,
        detail::pixelKind::rgba}) {
    const unsigned C = detail::channelsOf(kind);
    const uint32_t w = 333, h = 271;
    std::vector<uint8_t> px(size_t{w} * h * C);
    XorShift r(static_cast<uint32_t>(C));
    for (auto& v : px) v = static_cast<uint8_t>(r.next() >> 7);
    // Points straight into px and leaves scratch unused, one of the two forms rowReader allows.
    const detail::rowReader rows = [&](uint32_t y, uint8_t*) {
      return px.data() + size_t{y} * w * C;
    };
    detail::resampleBuffers b;
    Rgba8 narrow, wide;
    // Both sides shrink, so neither pass is skipped.
    detail::resampleRows(w, h, kind, rows, {256, 208}, 3, b, narrow);
    detail::resampleRows(w, h, kind, rows, {256, 208}, 3, b, wide, true);
    EXPECT_TRUE(narrow.pixels == wide.pixels) << C << " channels";
  }
}

}  // namespace
}  // namespace platform::image
