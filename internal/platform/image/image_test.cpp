/*
 * Checks the image code with pictures built in memory: reading a PNG's size, decoding PNGs to
 * RGBA, fitting a size into a box, Lanczos-3 resizing and JPEG encoding. PNG inputs come from
 * EncodePng by way of mustEncode, and the damaged ones are cut or altered copies of its output.
 * Resized pixels are held against referencePass, a floating-point version kept here. JPEG output
 * is read back through libjpeg by inspectJpeg, while frameMarkers walks the raw bytes for what
 * libjpeg's fields do not show.
 */
#include "platform/image/image.hpp"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::image {
namespace {

// Logical sample values (one per channel, pixel after pixel) packed the way
// a PNG stores them.
std::string packSamples(const std::vector<uint16_t>& values, uint32_t width,
                        uint32_t height, int channels, int depth) {
  std::string out;
  const size_t perRow = size_t{width} * channels;
  for (uint32_t y = 0; y < height; ++y) {
    // The accumulator starts afresh in each row because PNG rows begin on a byte boundary.
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < perRow; ++i) {
      const uint16_t v = values[y * perRow + i];
      if (depth == 16) {
        // PNG stores 16-bit samples with the high byte first.
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xff));
        continue;
      }
      // Earlier samples move towards the high bits, so the leftmost pixel ends up in the top bits
      // of the byte. At depth 2 the samples 0, 1, 2, 3 become 00 01 10 11, which is 0x1b. At depth
      // 8 one sample fills the byte at once.
      acc = (acc << depth) | v;
      bits += depth;
      if (bits == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        bits = 0;
      }
    }
    // A row that ends inside a byte is padded with zero bits on the right. Five 1-bit samples 0 1
    // 1 0 1 give acc 13 and bits 5, so the byte is 13 << 3 = 0x68.
    if (bits > 0) out.push_back(static_cast<char>(acc << (8 - bits)));
  }
  return out;
}

// Uses EXPECT because ASSERT needs a function returning void. On failure the test is marked as
// failed and goes on with an empty string, so callers must cope with that.
std::string mustEncode(const PngImage& img) {
  auto png = EncodePng(img);
  EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error().message());
  return png.ok() ? *png : std::string();
}

// A noisy opaque-and-translucent RGBA image.
Rgba8 noise(uint32_t w, uint32_t h, uint32_t seed, bool withAlpha) {
  Rgba8 img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t{w} * h * 4);
  // The xorshift steps below turn a zero state into zero again, so the seed is mixed and offset
  // before use. The same seed gives the same picture on each run, which the comparisons of
  // repeated output rely on.
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    img.pixels[i] = static_cast<uint8_t>(s >> 24);
    // The alpha byte is overwritten after the generator has stepped, so the colour bytes for a
    // seed are the same with and without alpha.
    if (!withAlpha && i % 4 == 3) img.pixels[i] = 255;
  }
  return img;
}

TEST(ReadPngSize, ReadsTheHeaderOnly) {
  PngImage img;
  img.width = 300;
  img.height = 257;
  img.colour = PngColour::Gray;
  img.samples.assign(PngRowBytes(img) * img.height, '\x40');
  std::string png = mustEncode(img);
  auto size = ReadPngSize(png);
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, (Size{300, 257}));

  // Everything after the header chunk is neither needed nor checked.
  auto headerOnly = ReadPngSize(png.substr(0, 8 + 25));
  // The signature takes 8 bytes and the IHDR chunk 25: 4 for length, 4 for type, 13 of data and 4
  // for the checksum. These 33 bytes must be enough.
  ASSERT_TRUE(headerOnly.ok()) << headerOnly.error().message();
  EXPECT_EQ(*headerOnly, (Size{300, 257}));
}

TEST(ReadPngSize, RefusesWhatIsNoPngHeader) {
  std::string png;
  {
    PngImage img;
    img.width = img.height = 4;
    img.samples.assign(PngRowBytes(img) * img.height, '\0');
    png = mustEncode(img);
  }
  std::string badCrc = png;
  // Offset 20 lies past the signature (8), the chunk's length and type (8) and the width (4), so
  // this changes the first byte of the height while the stored checksum stays as it was.
  badCrc[8 + 8 + 4] ^= 1;
  auto jpeg = EncodeJpeg(noise(16, 16, 1, false), 78);
  ASSERT_TRUE(jpeg.ok());  // inside the header chunk's data
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"jpeg", jpeg.ok() ? *jpeg : std::string()},
      {"signature only", png.substr(0, 8)},
      {"cut header", png.substr(0, 20)},
      {"header checksum", badCrc},
  };
  for (const auto& c : cases) {
    auto size = ReadPngSize(c.bytes);
    EXPECT_FALSE(size.ok()) << c.name;
    if (!size.ok()) {
      // rfind with position 0 can match only at the start, so this tests for a prefix without
      // searching the rest of the message.
      EXPECT_EQ(size.error().message().rfind("PNG header: ", 0), 0u) << c.name;
    }
  }
}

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
    // May be shorter than the palette: the entries it leaves out are expected to decode as opaque,
    // as entries 2 and 3 do in "palette 2 with tRNS".
    std::vector<uint8_t> paletteAlpha;
    // Given at the image's own bit depth, before scaling to 8 bits. For gray only the first
    // element counts.
    std::optional<std::array<uint16_t, 3>> trns;
    std::vector<uint8_t> expected;  // RGBA of the first five pixels
  };
  // Gives the three rows the same samples, so one expected row serves for the whole image.
  auto repeat = [](std::vector<uint16_t> row) {
    std::vector<uint16_t> all;
    for (uint32_t y = 0; y < h; ++y)
      all.insert(all.end(), row.begin(), row.end());
    return all;
  };
  const std::vector<std::array<uint8_t, 3>> palette = {
      {10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};
  // Low depths scale to the full range: a 2-bit sample is multiplied by 85 and a 4-bit one by 17,
  // so 7 becomes 119. The 16-bit samples have two equal bytes, such as 0x8080, so taking the high
  // byte and dividing by 257 both give 128. A pixel matching tRNS keeps its colour and gets alpha
  // 0, while {1, 2, 4} beside the key {1, 2, 3} stays opaque.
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
    // The samples are handed over in plain row order either way, and interlacing must not change
    // the decoded picture. At 5x3 the third Adam7 pass, which starts at row 4, has no pixels, so
    // empty passes are covered too.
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
      auto rgba = DecodePng(mustEncode(img));
      ASSERT_TRUE(rgba.ok()) << name << ": " << rgba.error().message();
      // Has to hold before the rows are cut out below, since those iterators assume w * h * 4
      // bytes.
      ASSERT_EQ(rgba->size(), (Size{w, h})) << name;
      for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(rgba->pixels.begin() + y * w * 4,
                                 rgba->pixels.begin() + (y + 1) * w * 4);
        EXPECT_EQ(row, f.expected) << name << " row " << y;
      }
    }
  }
}

TEST(DecodePng, RefusesTooManyPixelsAndDamagedData) {
  PngImage img;
  img.width = 64;
  img.height = 48;
  img.colour = PngColour::Rgba;
  Rgba8 content = noise(64, 48, 7, true);
  // The RGBA bytes serve as samples unchanged, one byte per channel.
  img.samples.assign(content.pixels.begin(), content.pixels.end());
  const std::string png = mustEncode(img);
  ASSERT_TRUE(DecodePng(png).ok());

  // The image has 64 * 48 = 3072 pixels. A limit of 3071 must refuse it and a limit of exactly
  // 3072 must let it through, so the bound is inclusive.
  auto limited = DecodePng(png, 64 * 48 - 1);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(),
            "PNG decode: image of 64x48 pixels exceeds the limit of 3071");
  EXPECT_TRUE(DecodePng(png, 64 * 48).ok());

  // Finds the chunk's type field. The chunk itself starts 4 bytes earlier with its length, which
  // is why the "no image data" case cuts at idat - 4.
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string flipped = png;
  // The data starts at idat + 4, so this flips a bit in data byte 36. Noise hardly compresses, so
  // the 12288 pixel bytes leave a stream that reaches well past this point and past the cut at
  // idat + 60.
  flipped[idat + 40] ^= 0x10;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"checksum of the image data", flipped},
      {"cut in the image data", png.substr(0, idat + 60)},
      {"no image data", png.substr(0, idat - 4)},
  };
  for (const auto& c : cases) {
    auto r = DecodePng(c.bytes);
    EXPECT_FALSE(r.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message().rfind("PNG decode: ", 0), 0u) << c.name;
    }
  }
}

TEST(FitInside, KeepsTheAspectAndNeverEnlarges) {
  // The longer side becomes 256 and the other follows in proportion: 1080x1920 gives 1080 * 256 /
  // 1920 = 144. For 300000x256 the short side would be about 0.2, and it is held at 1 so that the
  // image does not vanish. Sizes already inside the box come back unchanged.
  const struct {
    Size in;
    Size out;
  } cases[] = {
      {{256, 256}, {256, 256}},   {{512, 512}, {256, 256}},
      {{1024, 768}, {256, 192}},  {{768, 1024}, {192, 256}},
      {{1080, 1920}, {144, 256}}, {{257, 256}, {256, 255}},
      {{300, 257}, {256, 219}},   {{256, 300}, {218, 256}},
      {{100, 80}, {100, 80}},     {{256, 10}, {256, 10}},
      {{300000, 256}, {256, 1}},  {{256, 300000}, {1, 256}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitInside(c.in, {256, 256}), c.out)
        << c.in.width << "x" << c.in.height;
  }
}

// A plain double-precision Lanczos-3 with the same alpha weighting and
// rounding; the integer weights may differ from it by their quantisation.
Rgba8 referencePass(const Rgba8& src, uint32_t dstLen, bool horizontal) {
  // One pass resamples along a single axis: srcLen is the length along it and other the number of
  // lines across it. The result is rounded to 8 bits, so a second pass starts from rounded pixels.
  const uint32_t srcLen = horizontal ? src.width : src.height;
  const uint32_t other = horizontal ? src.height : src.width;
  Rgba8 out;
  out.width = horizontal ? dstLen : src.width;
  out.height = horizontal ? src.height : dstLen;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  const double scale = double(srcLen) / dstLen;
  // When shrinking, the kernel is stretched by the scale so that it also averages away detail too
  // fine for the output. From 97 to 40 the scale is 2.425 and the reach 3 * 2.425 = 7.275 source
  // pixels to each side. When enlarging it keeps its natural width.
  const double fs = std::max(1.0, scale);
  auto kernel = [](double x) {
    // The formula below would be 0 / 0 here; its limit is 1.
    if (x == 0) return 1.0;
    if (std::fabs(x) >= 3) return 0.0;
    const double px = M_PI * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
  };
  for (uint32_t i = 0; i < dstLen; ++i) {
    // Matches pixel centres, not corners. With scale 2.425, output pixel 0 lies at 0.5 * 2.425 -
    // 0.5 = 0.7125 in source pixels.
    const double centre = (i + 0.5) * scale - 0.5;
    std::vector<std::pair<uint32_t, double>> taps;
    double sum = 0;
    // Signed, because near the left or top edge the range starts below zero. The extra pixel at
    // either end does no harm, as the kernel is zero from 3 outwards.
    for (int64_t j = int64_t(std::floor(centre - 3 * fs)) - 1;
         j <= int64_t(std::ceil(centre + 3 * fs)) + 1; ++j) {
      // Taps outside the image are dropped, not mirrored or repeated. Dividing by sum later makes
      // the remaining weights add up to one again.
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
        // Colour is summed weighted by its alpha, so a transparent pixel adds nothing. Dividing by
        // the summed alpha below brings it back to plain colour.
        for (int k = 0; k < 3; ++k) c[k] += wt / sum * p[3] * p[k];
      }
      const uint32_t x = horizontal ? i : o, y = horizontal ? o : i;
      uint8_t* q = &out.pixels[(size_t{y} * out.width + x) * 4];
      for (int k = 0; k < 3; ++k) {
        // The kernel has negative lobes, so a can be zero or less even next to visible pixels;
        // such a pixel becomes black instead of dividing by it. The clamp catches overshoot at
        // sharp edges.
        q[k] =
            a <= 0 ? 0 : uint8_t(std::clamp(std::lround(c[k] / a), 0L, 255L));
      }
      q[3] = uint8_t(std::clamp(std::lround(a), 0L, 255L));
    }
  }
  return out;
}

TEST(ResizeLanczos3, FollowsTheKernel) {
  // The first two cases change both axes, the third only the height and the fourth only the width.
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
    const Rgba8 src = noise(c.in.width, c.in.height, c.in.width, c.alpha);
    const Rgba8 got = ResizeLanczos3(src, c.out);
    Rgba8 want = src;
    // Width first, then height: each pass rounds to 8 bits, so the other order could give slightly
    // different pixels.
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
      // i - i % 4 + 3 is the index of the alpha byte of the pixel that byte i belongs to.
      const int ga = got.pixels[i - i % 4 + 3], wa = want.pixels[i - i % 4 + 3];
      // Colours 200 and 100 under alpha 2 become (400 + 127) / 255 = 2 and (200 + 127) / 255 = 1,
      // a difference of 1 instead of 100. Alpha bytes are compared as they are.
      const int g = i % 4 == 3 ? ga : (got.pixels[i] * ga + 127) / 255;
      const int v = i % 4 == 3 ? wa : (want.pixels[i] * wa + 127) / 255;
      worst = std::max(worst, std::abs(g - v));
    }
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
  const Rgba8 out = ResizeLanczos3(src, {25, 16});
  for (size_t i = 0; i < out.pixels.size(); i += 4) {
    EXPECT_EQ(out.pixels[i], 0) << "pixel " << i / 4;
    // Under alpha 0 the colour carries no meaning, so blue is checked only where something is
    // visible. There it must be exactly 255, since blue is the only colour with any weight.
    if (out.pixels[i + 3] > 0) {
      EXPECT_EQ(out.pixels[i + 2], 255) << "pixel " << i / 4;
    }
  }
  // Flat areas stay exact: the weights sum to one exactly.
  EXPECT_EQ(out.pixels[3], 0);
  // The corner pixels lie further from the seam at column 32 than the kernel reaches: about 8
  // source pixels at this scale.
  EXPECT_EQ(out.pixels[out.pixels.size() - 1], 255);
}

TEST(ResizeLanczos3, SameBytesForAnyThreadCount) {
  const Rgba8 src = noise(523, 397, 3, true);
  const Rgba8 one = ResizeLanczos3(src, {256, 194}, 1);
  // 500 is more than the 397 source rows and the 194 output rows, so there are more threads than
  // rows to share out.
  for (unsigned threads : {0u, 2u, 3u, 7u, 16u, 500u}) {
    const Rgba8 many = ResizeLanczos3(src, {256, 194}, threads);
    // Compares inside EXPECT_TRUE so that a failure does not print whole pixel buffers.
    EXPECT_TRUE(many.pixels == one.pixels) << threads << " threads";
  }
  EXPECT_TRUE(ResizeLanczos3(src, {256, 194}, 1).pixels == one.pixels);
}

// The header facts of a JPEG as libjpeg reads them.
struct jpegFacts {
  // Set only after the whole image has been decoded. When false, the other fields may be partly
  // filled.
  bool ok = false;
  int components = 0;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  bool progressive = false;
  bool arithmetic = false;
  // Per component: horizontal factor, then vertical.
  int sampling[3][2] = {};
  // In natural row order, as libjpeg keeps quantval, not in the zigzag order of the file.
  unsigned quant[2][64] = {};
  bool jfif = false;
  std::vector<uint8_t> rgb;  // decoded pixels
  unsigned width = 0, height = 0;
};

struct decodeError {
  // Must stay the first member: libjpeg holds a pointer to it, and decodeErrorExit casts that
  // pointer back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void decodeErrorExit(j_common_ptr cinfo) {
  // libjpeg's own handler would end the process, and error_exit must not return, so control goes
  // back to the setjmp in readJpeg.
  std::longjmp(reinterpret_cast<decodeError*>(cinfo->err)->jump, 1);
}

bool readJpeg(const std::string& bytes, jpeg_decompress_struct* d,
              decodeError* err, jpegFacts* f) {
  // jpeg_std_error fills in the whole handler table, so error_exit is replaced after it. Both must
  // be in place before jpeg_create_decompress, which can already fail.
  d->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = decodeErrorExit;
  // A later library error comes back here with a nonzero value. The decompressor and the vector
  // belong to the caller, so the jump skips no destructor.
  if (setjmp(err->jump) != 0) return false;
  jpeg_create_decompress(d);
  jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
  jpeg_read_header(d, TRUE);
  f->components = d->num_components;
  f->colourSpace = d->jpeg_color_space;
  f->progressive = d->progressive_mode;
  f->arithmetic = d->arith_code;
  f->jfif = d->saw_JFIF_marker;
  for (int i = 0; i < d->num_components && i < 3; ++i) {
    f->sampling[i][0] = d->comp_info[i].h_samp_factor;
    f->sampling[i][1] = d->comp_info[i].v_samp_factor;
  }
  for (int t = 0; t < 2; ++t) {
    // The caller compares two tables, so a file with only one counts as unreadable.
    if (d->quant_tbl_ptrs[t] == nullptr) return false;
    for (int i = 0; i < 64; ++i)
      f->quant[t][i] = d->quant_tbl_ptrs[t]->quantval[i];
  }
  // jpeg_read_header picks a default output space, so this has to come after it and before
  // jpeg_start_decompress, which also settles the output size read next.
  d->out_color_space = JCS_RGB;
  jpeg_start_decompress(d);
  f->width = d->output_width;
  f->height = d->output_height;
  f->rgb.resize(size_t{f->width} * f->height * 3);
  while (d->output_scanline < d->output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew each
    // time.
    JSAMPROW row = f->rgb.data() + size_t{d->output_scanline} * f->width * 3;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

jpegFacts inspectJpeg(const std::string& bytes) {
  jpegFacts f;
  jpeg_decompress_struct d{};
  decodeError err{};
  f.ok = readJpeg(bytes, &d, &err, &f);
  // Runs after success and failure alike. The zeroed struct lets it cope with a decompressor that
  // was never fully created.
  jpeg_destroy_decompress(&d);
  return f;
}

// The frame markers between SOI and the first scan.
std::vector<int> frameMarkers(const std::string& jpeg) {
  std::vector<int> markers;
  // Skips the two bytes of SOI, which has no length field.
  size_t i = 2;
  while (i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xff) {
    const int m = uint8_t(jpeg[i + 1]);
    markers.push_back(m);
    // After the scan header comes entropy-coded data, which cannot be walked by segment lengths.
    if (m == 0xda) break;
    // The big-endian length counts its own two bytes but not the marker's. A JFIF APP0 segment of
    // length 16 takes 18 bytes, so the next marker is at 20.
    i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
  }
  return markers;
}

TEST(EncodeJpeg, WritesBaseline420WithStandardTablesAt44Percent) {
  const unsigned luminance[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const unsigned chrominance[64] = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  auto jpeg = EncodeJpeg(noise(256, 192, 5, true), 78);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  const jpegFacts f = inspectJpeg(*jpeg);
  ASSERT_TRUE(f.ok);
  EXPECT_TRUE(f.jfif);
  EXPECT_EQ(f.components, 3);
  EXPECT_EQ(f.colourSpace, JCS_YCbCr);
  EXPECT_FALSE(f.progressive);
  EXPECT_FALSE(f.arithmetic);
  EXPECT_EQ(f.sampling[0][0], 2);
  EXPECT_EQ(f.sampling[0][1], 2);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(f.sampling[c][0], 1);
    EXPECT_EQ(f.sampling[c][1], 1);
  }
  for (int i = 0; i < 64; ++i) {
    // Quality 78 gives libjpeg's scale 200 - 2 * 78 = 44 percent. The first luminance entry
    // becomes (16 * 44 + 50) / 100 = 7, and 99 becomes 44.
    EXPECT_EQ(f.quant[0][i],
              std::clamp((luminance[i] * 44 + 50) / 100, 1u, 255u))
        << i;
    EXPECT_EQ(f.quant[1][i],
              std::clamp((chrominance[i] * 44 + 50) / 100, 1u, 255u))
        << i;
  }
  // SOF0 is the baseline frame; no other frame type may appear.
  const std::vector<int> markers = frameMarkers(*jpeg);
  EXPECT_NE(std::find(markers.begin(), markers.end(), 0xc0), markers.end());
  for (int m : markers) {
    // 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc (arithmetic conditioning) fall in this range
    // but do not start a frame.
    EXPECT_FALSE(m >= 0xc1 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc)
        << std::hex << m;
  }

  auto again = EncodeJpeg(noise(256, 192, 5, true), 78);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again == *jpeg);
}

TEST(EncodeJpeg, TransparentAreasComeOutBlack) {
  Rgba8 img;
  img.width = 64;
  img.height = 32;
  img.pixels.resize(64 * 32 * 4);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &img.pixels[(y * 64 + x) * 4];
      p[0] = p[1] = p[2] = 255;  // white everywhere
      p[3] = x < 32 ? 0 : 255;   // but transparent on the left
    }
  }
  auto jpeg = EncodeJpeg(img, 78);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  const jpegFacts f = inspectJpeg(*jpeg);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.width, 64u);
  for (uint32_t y = 0; y < 32; ++y) {
    // The seam at column 32 falls on a boundary of the 16-pixel coding units, so no block mixes
    // black and white. The margins of 6 leave room for coding loss.
    for (uint32_t x : {0u, 10u, 24u}) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(f.rgb[(y * 64 + x) * 3 + k], 6) << x << "," << y;
      }
    }
    for (uint32_t x : {40u, 63u}) {
      EXPECT_GE(f.rgb[(y * 64 + x) * 3], 249) << x << "," << y;
    }
  }
}

TEST(EncodeJpeg, ReportsLibraryFailures) {
  Rgba8 wide;
  // Passes the encoder's own checks on quality and buffer size, so the refusal has to come from
  // libjpeg, through its error handler and the jump back.
  wide.width = 70000;
  wide.height = 1;
  wide.pixels.assign(size_t{70000} * 4, 255);
  auto jpeg = EncodeJpeg(wide, 78);
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error().message().rfind("JPEG encode: ", 0), 0u);
  // The prefix is 13 characters long, so anything beyond it is the reason libjpeg gave.
  EXPECT_GT(jpeg.error().message().size(), 13u);

  Rgba8 empty;
  EXPECT_FALSE(EncodeJpeg(empty, 78).ok());
  // Quality 0 is turned down before libjpeg is called.
  EXPECT_FALSE(EncodeJpeg(noise(8, 8, 1, false), 0).ok());
}

}  // namespace
}  // namespace platform::image
