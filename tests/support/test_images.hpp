#pragma once

// Material the image tests share: a deterministic generator, noise to
// resample and encode, and PNGs written with the reference encoder.

#include "platform/image/image.hpp"
#include "platform/image/reference/png_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace support {

// A small deterministic generator (xorshift).
struct XorShift {
  uint32_t s;
  explicit XorShift(uint32_t seed) : s(seed * 2654435761u + 0x9e3779b9u) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// A noisy opaque-and-translucent RGBA image.
inline platform::image::Rgba8 Noise(uint32_t w, uint32_t h, uint32_t seed,
                                    bool withAlpha) {
  platform::image::Rgba8 img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t{w} * h * 4);
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    img.pixels[i] = static_cast<uint8_t>(s >> 24);
    if (!withAlpha && i % 4 == 3) img.pixels[i] = 255;
  }
  return img;
}

inline std::string MustEncodePng(
    const platform::image::reference::PngImage& img) {
  auto png = platform::image::reference::EncodePng(img);
  EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error().message());
  return png.ok() ? *png : std::string();
}

}  // namespace support
