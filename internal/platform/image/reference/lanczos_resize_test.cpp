/*
 * Holds the integer resampler ResizeLanczos3 against a double-precision model and against
 * properties that need no model. referencePass resizes along one axis; the kernel test chains it,
 * rows first and then columns, with 8-bit rounding between the passes as in the resampler. The
 * other tests check that hidden colour does not leak through alpha weighting and that the thread
 * count leaves the bytes unchanged.
 */
#include "platform/image/reference/lanczos_resize.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace platform::image::reference {
namespace {

using support::Noise;

// A plain double-precision Lanczos-3 with the same alpha weighting and
// rounding; the integer weights may differ from it by their quantisation.
Rgba8 referencePass(const Rgba8& src, uint32_t dstLen, bool horizontal) {
  const uint32_t srcLen = horizontal ? src.width : src.height;
  const uint32_t other = horizontal ? src.height : src.width;
  Rgba8 out;
  out.width = horizontal ? dstLen : src.width;
  out.height = horizontal ? src.height : dstLen;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  const double scale = double(srcLen) / dstLen;
  // Shrinking stretches the kernel by the scale so that it covers all the source samples an output
  // pixel stands for; enlarging keeps it at its natural width.
  const double fs = std::max(1.0, scale);
  auto kernel = [](double x) {
    // The formula below would be 0/0 here; its limit is 1.
    if (x == 0) return 1.0;
    if (std::fabs(x) >= 3) return 0.0;
    const double px = M_PI * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
  };
  for (uint32_t i = 0; i < dstLen; ++i) {
    // Maps pixel centres, not corners. For 97 to 40 the scale is 2.425, so output 0 is centred on
    // source position 0.7125.
    const double centre = (i + 0.5) * scale - 0.5;
    std::vector<std::pair<uint32_t, double>> taps;
    double sum = 0;
    // One index wider than the kernel's reach on both sides, so rounding cannot lose a tap; zero
    // weights are dropped below. In the 97 to 40 example the loop runs from -8 to 9 and keeps 0 to
    // 7.
    for (int64_t j = int64_t(std::floor(centre - 3 * fs)) - 1;
         j <= int64_t(std::ceil(centre + 3 * fs)) + 1; ++j) {
      // Taps beyond the edge are left out rather than repeated from the border; dividing by sum
      // later makes the remaining weights add up to one.
      if (j < 0 || j >= int64_t(srcLen)) continue;
      const double wt = kernel((j - centre) / fs);
      if (wt == 0) continue;
      taps.push_back({uint32_t(j), wt});
      sum += wt;
    }
    for (uint32_t o = 0; o < other; ++o) {
      double a = 0, c[3] = {0, 0, 0};
      for (auto [j, wt] : taps) {
        const uint32_t x = horizontal ? j : o, y = horizontal ? o : j;
        const uint8_t* p = &src.pixels[(size_t{y} * src.width + x) * 4];
        a += wt / sum * p[3];
        // Colour is summed already multiplied by alpha, and divided by the summed alpha when
        // stored.
        for (int k = 0; k < 3; ++k) c[k] += wt / sum * p[3] * p[k];
      }
      const uint32_t x = horizontal ? i : o, y = horizontal ? o : i;
      uint8_t* q = &out.pixels[(size_t{y} * out.width + x) * 4];
      // The kernel has negative lobes, so sums can fall below 0 or overshoot 255. A sum of alpha
      // at or below 0 gives no colour to divide out and stores 0.
      for (int k = 0; k < 3; ++k) {
        q[k] =
            a <= 0 ? 0 : uint8_t(std::clamp(std::lround(c[k] / a), 0L, 255L));
      }
      q[3] = uint8_t(std::clamp(std::lround(a), 0L, 255L));
    }
  }
  return out;
}

// The cases cover both axes shrinking, with and without alpha, and each axis alone, where the
// other pass must be skipped.
TEST(ResizeLanczos3, FollowsTheKernel) {
  const struct {
    Size in;
    Size out;
    bool alpha;
  } cases[] = {
      {{97, 61}, {40, 25}, false},
      {{300, 257}, {256, 219}, true},
      {{50, 40}, {50, 13}, true},
      {{31, 20}, {7, 20}, false},
  };
  for (const auto& c : cases) {
    const Rgba8 src = Noise(c.in.width, c.in.height, c.in.width, c.alpha);
    const Rgba8 got = ResizeLanczos3(src, c.out);
    Rgba8 want = src;
    if (c.out.width != c.in.width)
      want = referencePass(want, c.out.width, true);
    if (c.out.height != c.in.height) {
      want = referencePass(want, c.out.height, false);
    }
    ASSERT_EQ(got.size(), c.out);
    // Compared as premultiplied colour, which is what a viewer (and the
    // JPEG encoder) sees: a colour under a tiny alpha is a ratio of tiny sums.
    int worst = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i) {
      // i - i % 4 + 3 is the alpha byte of the pixel that holds byte i: for i = 6 it is 7.
      const int ga = got.pixels[i - i % 4 + 3], wa = want.pixels[i - i % 4 + 3];
      const int g = i % 4 == 3 ? ga : (got.pixels[i] * ga + 127) / 255;
      const int v = i % 4 == 3 ? wa : (want.pixels[i] * wa + 127) / 255;
      worst = std::max(worst, std::abs(g - v));
    }
    // A difference of 2 leaves room for the quantised weights and for rounding in up to two
    // passes.
    EXPECT_LE(worst, 2) << c.in.width << "x" << c.in.height;
  }
}

TEST(ResizeLanczos3, TransparentPixelsLendNoColour) {
  // Left half transparent red, right half opaque blue.
  Rgba8 src;
  src.width = 64;
  src.height = 40;
  src.pixels.resize(64 * 40 * 4);
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &src.pixels[(y * 64 + x) * 4];
      if (x < 32) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
      } else {
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
      }
    }
  }
  // Shrinks by 2.56 across, so the pixels near the middle mix both halves; there the hidden red
  // would show if colour were not weighted by alpha.
  const Rgba8 out = ResizeLanczos3(src, {25, 16});
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    EXPECT_EQ(out.pixels[i], 0) << "pixel " << i / 4;
    // storeAlphaWeighted clears the colour when the alpha sum is not positive, so blue is required
    // only where some alpha remains. There it must be exactly 255, however small the alpha.
    if (out.pixels[i + 3] > 0) {
      EXPECT_EQ(out.pixels[i + 2], 255) << "pixel " << i / 4;
    }
  }
  // Flat areas stay exact: the weights sum to one exactly.
  EXPECT_EQ(out.pixels[3], 0);
  // The kernel reaches 7.68 source pixels at this scale, so the corner pixels see one half only.
  EXPECT_EQ(out.pixels[out.pixels.size() - 1], 255);
}

TEST(ResizeLanczos3, SameBytesForAnyThreadCount) {
  const Rgba8 src = Noise(523, 397, 3, true);
  const Rgba8 one = ResizeLanczos3(src, {256, 194}, 1);
  // 0 counts as 1, and 500 exceeds both the 397 source rows and the 194 output rows, so there are
  // more threads than rows to share out.
  for (unsigned threads : {0u, 2u, 3u, 7u, 16u, 500u}) {
    const Rgba8 many = ResizeLanczos3(src, {256, 194}, threads);
    EXPECT_TRUE(many.pixels == one.pixels) << threads << " threads";
  }
  // Repeats the single-threaded run after the others, to show that no earlier call affects the
  // result.
  EXPECT_TRUE(ResizeLanczos3(src, {256, 194}, 1).pixels == one.pixels);
}

}  // namespace
}  // namespace platform::image::reference
