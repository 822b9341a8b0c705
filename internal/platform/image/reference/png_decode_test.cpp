/*
 * Encodes images in memory, decodes them with DecodePng and compares the RGBA bytes with values
 * written out by hand. The format table goes through packSamples, which lays logical sample values
 * out as PNG rows, and then through MustEncodePng, once plain and once interlaced. The last test
 * checks the pixel limit at its exact boundary and the refusal of damaged or cut image data.
 */
#include "platform/image/reference/png_decode.hpp"

#include "platform/image/reference/png_encode.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::image::reference {
namespace {

using support::MustEncodePng;
using support::Noise;

// Logical sample values (one per channel, pixel after pixel) packed the way
// a PNG stores them.
std::string packSamples(const std::vector<uint16_t>& values, uint32_t width,
                        uint32_t height, int channels, int depth) {
  std::string out;
  const size_t perRow = size_t{width} * channels;
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < perRow; ++i) {
      const uint16_t v = values[y * perRow + i];
      // 16-bit samples are stored high byte first and bypass the bit accumulator.
      if (depth == 16) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xff));
        continue;
      }
      // The first sample lands in the highest bits: at depth 2 the values 0, 1, 2, 3 give 0x1b.
      // Values must fit the depth, since a larger one would spill into its neighbour.
      acc = (acc << depth) | v;
      bits += depth;
      // Depths 1, 2, 4 and 8 divide 8, so a sample does not straddle two bytes and bits meets 8
      // exactly.
      if (bits == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        bits = 0;
      }
    }
    // Rows start on a byte boundary, so a partly filled last byte is padded with low zero bits.
    // Five samples of depth 2 take two bytes; a fifth value of 1 is stored as 0x40.
    if (bits > 0) out.push_back(static_cast<char>(acc << (8 - bits)));
  }
  return out;
}

// Low-depth gray must be stretched to the full range: 1 at depth 2 becomes 85, and 7 at depth 4
// becomes 119. The nonzero 16-bit samples repeat one byte, as in 0x8080, so their expected value
// is that byte.
TEST(DecodePng, ExpandsEveryFormatToRgba) {
  // A 5x3 image; pixel i has the logical sample values given per format.
  constexpr uint32_t w = 5, h = 3;
  struct format {
    const char* name;
    PngColour colour;
    int depth;
    int channels;
    std::vector<uint16_t> samples;  // per pixel, per channel, all pixels
    std::vector<std::array<uint8_t, 3>> palette;
    // May be shorter than the palette; entries without a value stay opaque, as entries 2 and 3 do
    // in the case with {0, 128}.
    std::vector<uint8_t> paletteAlpha;
    // Given at the image's own depth, before any scaling: the gray 4 case marks sample 5, not 85.
    // Gray uses the first value only. For RGB all three must match, so {1, 2, 4} stays opaque
    // beside {1, 2, 3}.
    std::optional<std::array<uint16_t, 3>> trns;
    std::vector<uint8_t> expected;  // RGBA of the first five pixels
  };
  // Makes the rows equal, so that one expected row serves for all of them.
  auto repeat = [](std::vector<uint16_t> row) {
    std::vector<uint16_t> all;
    for (uint32_t y = 0; y < h; ++y)
      all.insert(all.end(), row.begin(), row.end());
    return all;
  };
  // Four entries, one for each index that 2 bits can hold.
  const std::vector<std::array<uint8_t, 3>> palette = {
      {10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};
  const format formats[] = {
      {"gray 1",
       PngColour::Gray,
       1,
       1,
       repeat({0, 1, 1, 0, 1}),
       {},
       {},
       {},
       {0,   0,   0, 255, 255, 255, 255, 255, 255, 255,
        255, 255, 0, 0,   0,   255, 255, 255, 255, 255}},
      {"gray 2",
       PngColour::Gray,
       2,
       1,
       repeat({0, 1, 2, 3, 1}),
       {},
       {},
       {},
       {0,   0,   0,   255, 85,  85,  85, 255, 170, 170,
        170, 255, 255, 255, 255, 255, 85, 85,  85,  255}},
      {"gray 4 with tRNS",
       PngColour::Gray,
       4,
       1,
       repeat({0, 5, 15, 7, 5}),
       {},
       {},
       std::array<uint16_t, 3>{5, 0, 0},
       {0,   0,   0,   255, 85,  85,  85, 0,  255, 255,
        255, 255, 119, 119, 119, 255, 85, 85, 85,  0}},
      {"gray 8",
       PngColour::Gray,
       8,
       1,
       repeat({0, 1, 128, 254, 255}),
       {},
       {},
       {},
       {0,   0,   0,   255, 1,   1,   1,   255, 128, 128,
        128, 255, 254, 254, 254, 255, 255, 255, 255, 255}},
      {"gray 16",
       PngColour::Gray,
       16,
       1,
       repeat({0x0000, 0x0101, 0x8080, 0xfefe, 0xffff}),
       {},
       {},
       {},
       {0,   0,   0,   255, 1,   1,   1,   255, 128, 128,
        128, 255, 254, 254, 254, 255, 255, 255, 255, 255}},
      {"gray alpha 8",
       PngColour::GrayAlpha,
       8,
       2,
       repeat({10, 0, 20, 128, 30, 255, 40, 1, 50, 254}),
       {},
       {},
       {},
       {10, 10,  10, 0,  20, 20, 20, 128, 30, 30,
        30, 255, 40, 40, 40, 1,  50, 50,  50, 254}},
      {"gray alpha 16",
       PngColour::GrayAlpha,
       16,
       2,
       repeat({0x0a0a, 0, 0x1414, 0x8080, 0x1e1e, 0xffff, 0x2828, 0x0101,
               0x3232, 0xfefe}),
       {},
       {},
       {},
       {10, 10,  10, 0,  20, 20, 20, 128, 30, 30,
        30, 255, 40, 40, 40, 1,  50, 50,  50, 254}},
      {"rgb 8 with tRNS",
       PngColour::Rgb,
       8,
       3,
       repeat({1, 2, 3, 4, 5, 6, 1, 2, 3, 250, 251, 252, 1, 2, 4}),
       {},
       {},
       std::array<uint16_t, 3>{1, 2, 3},
       {1, 2, 3,   0,   4,   5,   6, 255, 1, 2,
        3, 0, 250, 251, 252, 255, 1, 2,   4, 255}},
      {"rgb 16",
       PngColour::Rgb,
       16,
       3,
       repeat({0x0101, 0x0202, 0x0303, 0xffff, 0, 0x8080, 0, 0, 0, 0x6464,
               0x6464, 0x6464, 0xc8c8, 0x0a0a, 0x0b0b}),
       {},
       {},
       {},
       {1, 2,   3,   255, 255, 0,   128, 255, 0,  0,
        0, 255, 100, 100, 100, 255, 200, 10,  11, 255}},
      {"rgba 8",
       PngColour::Rgba,
       8,
       4,
       repeat({1,  2,   3,  0,  4,  5,   6,  7,  8,  9,
               10, 255, 11, 12, 13, 128, 14, 15, 16, 17}),
       {},
       {},
       {},
       {1,  2,   3,  0,  4,  5,   6,  7,  8,  9,
        10, 255, 11, 12, 13, 128, 14, 15, 16, 17}},
      {"rgba 16",
       PngColour::Rgba,
       16,
       4,
       repeat({0x0101, 0x0202, 0x0303, 0,      0x0404, 0x0505, 0x0606,
               0x0707, 0x0808, 0x0909, 0x0a0a, 0xffff, 0x0b0b, 0x0c0c,
               0x0d0d, 0x8080, 0x0e0e, 0x0f0f, 0x1010, 0x1111}),
       {},
       {},
       {},
       {1,  2,   3,  0,  4,  5,   6,  7,  8,  9,
        10, 255, 11, 12, 13, 128, 14, 15, 16, 17}},
      {"palette 2 with tRNS",
       PngColour::Palette,
       2,
       1,
       repeat({0, 1, 2, 3, 1}),
       palette,
       {0, 128},
       {},
       {10, 20,  30,  0,   200, 100, 50,  128, 0,  255,
        0,  255, 255, 255, 255, 255, 200, 100, 50, 128}},
      {"palette 8",
       PngColour::Palette,
       8,
       1,
       repeat({3, 2, 1, 0, 3}),
       palette,
       {},
       {},
       {255, 255, 255, 255, 0,  255, 0,   255, 200, 100,
        50,  255, 10,  20,  30, 255, 255, 255, 255, 255}},
  };
  for (const auto& f : formats) {
    // Interlacing must change the storage only, so both runs share one expectation. At 5x3 the
    // third of the seven passes is empty, as it begins at row 4, and the decoder has to step over
    // it.
    for (bool interlaced : {false, true}) {
      PngImage img;
      img.width = w;
      img.height = h;
      img.colour = f.colour;
      img.bitDepth = static_cast<uint8_t>(f.depth);
      img.interlaced = interlaced;
      img.samples = packSamples(f.samples, w, h, f.channels, f.depth);
      img.palette = f.palette;
      img.paletteAlpha = f.paletteAlpha;
      img.transparentColour = f.trns;
      const std::string name =
          std::string(f.name) + (interlaced ? " interlaced" : "");
      auto rgba = DecodePng(MustEncodePng(img));
      ASSERT_TRUE(rgba.ok()) << name << ": " << rgba.error().message();
      ASSERT_EQ(rgba->size(), (Size{w, h})) << name;
      for (uint32_t y = 0; y < h; ++y) {
        // A row is w * 4 = 20 bytes, so row 1 covers bytes 20 to 39.
        std::vector<uint8_t> row(rgba->pixels.begin() + y * w * 4,
                                 rgba->pixels.begin() + (y + 1) * w * 4);
        EXPECT_EQ(row, f.expected) << name << " row " << y;
      }
    }
  }
}

// The undamaged PNG is decoded first, so the later refusals come from the limit or the damage and
// not from the image itself.
TEST(DecodePng, RefusesTooManyPixelsAndDamagedData) {
  PngImage img;
  img.width = 64;
  img.height = 48;
  img.colour = PngColour::Rgba;
  Rgba8 content = Noise(64, 48, 7, true);
  // 8-bit RGBA samples have the same layout as Rgba8 pixels, so the bytes are copied without
  // packing.
  img.samples.assign(content.pixels.begin(), content.pixels.end());
  const std::string png = MustEncodePng(img);
  ASSERT_TRUE(DecodePng(png).ok());

  // One below the 3072 pixels of the image; the limit itself is still accepted, as checked further
  // down.
  auto limited = DecodePng(png, 64 * 48 - 1);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(),
            "PNG decode: image of 64x48 pixels exceeds the limit of 3071");
  EXPECT_TRUE(DecodePng(png, 64 * 48).ok());

  // Finds the chunk's type, which follows its 4-byte length; the offsets below count from here.
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string flipped = png;
  // 36 bytes past the end of the 4-byte type. The stored checksum is left as it was.
  flipped[idat + 40] ^= 0x10;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"checksum of the image data", flipped},
      {"cut in the image data", png.substr(0, idat + 60)},
      {"no image data", png.substr(0, idat - 4)},
  };
  // Cutting at idat - 4 also removes the chunk's length, so the file ends cleanly after the chunk
  // before it and the image data is absent rather than broken.
  for (const auto& c : cases) {
    auto r = DecodePng(c.bytes);
    EXPECT_FALSE(r.ok()) << c.name;
    // EXPECT rather than ASSERT above lets the remaining cases run, so the message is read only
    // when there was a failure.
    if (!r.ok()) {
      EXPECT_EQ(r.error().message().rfind("PNG decode: ", 0), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform::image::reference
