/*
 * Builds PNG files in memory and checks that Thumbnailer::fit gives the same pixels as the plain
 * route in reference(), which decodes, computes the fitted size and resizes. sample() fills a
 * testPng with seeded pixels, imageData() filters them, compressed() packs them and bytes() wraps
 * the result in chunks, so a test can step in between two stages and damage the outcome. The
 * refusal test also lists files that DecodePng accepts but fit must turn down. Expected pixels are
 * computed at run time; only the FitInside test compares with fixed numbers.
 */
#include "platform/image/thumbnailer.hpp"

#include "platform/image/reference/lanczos_resize.hpp"
#include "platform/image/reference/png_decode.hpp"
#include "platform/image/reference/png_encode.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <string>
#include <vector>

namespace platform::image {
namespace {

using reference::DecodePng;
using reference::PngColour;
using reference::ResizeLanczos3;
using support::XorShift;

// PNG stores integers with the most significant byte first: 1000, or 0x3e8, goes out as 00 00 03
// e8.
void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(v >> shift));
  }
}

// The length field counts only the data, so a whole chunk is 12 bytes longer than its data.
// crcOf() and the fixed offsets in the tests rely on this.
std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  put32(out, static_cast<uint32_t>(data.size()));
  out += type + data;
  // The CRC covers the type and the data but not the 4 length bytes in front. It is computed
  // before put32 appends to out, so it does not include itself.
  put32(out, libdeflate_crc32(0, out.data() + 4, data.size() + 4));
  return out;
}

std::string zlibCompress(const std::string& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  // The bound is the worst case for this input size, so the compressor cannot run out of room; the
  // resize then trims the string to the bytes actually written.
  std::string out(libdeflate_zlib_compress_bound(c, raw.size()), '\0');
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(),
                                      out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// A PNG written here rather than by libspng, so that a test picks each row's
// filter, how the image data is cut into chunks, and what damage it has.
struct testPng {
  uint32_t width = 1, height = 1;
  PngColour colour = PngColour::Rgb;
  int depth = 8;
  bool interlaced = false;
  // Logical samples: channels per pixel, pixels row after row.
  std::vector<uint16_t> samples;
  std::string plte;  // chunk data, written when not empty
  std::string trns;
  // Must not be 0, because bytes() advances by this amount for each chunk.
  size_t idatSize = 1000;  // bytes of compressed data per IDAT chunk
  // Shifts the cycle of filters, so that images with different seeds begin with different ones.
  unsigned filterSeed = 0;
  // Extra compressed rows: the stream then holds more than the image.
  bool extraData = false;
  // Lets the header promise more rows than the samples provide, while width, height and samples
  // still agree with each other.
  uint32_t headerHeight = 0;  // when set, the header declares this height

  int channels() const {
    switch (colour) {
      case PngColour::Rgb:
        return 3;
      case PngColour::GrayAlpha:
        return 2;
      case PngColour::Rgba:
        return 4;
      default:
        return 1;
    }
  }

  // The filtered rows of one sub-image, filters cycling through all five.
  std::string filtered(uint32_t w, uint32_t h,
                       const std::vector<uint16_t>& values,
                       unsigned& filterIndex) const {
    const int ch = channels();
    const size_t bits = size_t{w} * ch * depth;
    // Rows begin on a byte boundary, so the bits are rounded up: 5 pixels of 1 bit take one byte,
    // and 9 take two.
    const size_t rowBytes = (bits + 7) / 8;
    // The filters look back one whole pixel, or one byte when pixels are smaller than that. RGBA
    // at 16 bits looks back 4 * 16 / 8 = 8 bytes.
    const size_t bpp = depth < 8 ? 1 : size_t(ch) * depth / 8;
    std::string out;
    // The row above the first counts as zeros. Each interlace pass is an image of its own here, so
    // it starts from zeros again.
    std::string prev(rowBytes, '\0');
    for (uint32_t y = 0; y < h; ++y) {
      std::string row(rowBytes, '\0');
      size_t bit = 0;
      for (size_t i = 0; i < size_t{w} * ch; ++i) {
        const uint16_t v = values[y * size_t{w} * ch + i];
        if (depth == 16) {
          row[bit / 8] = static_cast<char>(v >> 8);
          row[bit / 8 + 1] = static_cast<char>(v);
        } else {
          // Small samples fill a byte from its high bits down. At depth 2 the third sample has bit
          // = 4 and is shifted left by 8 - 2 - 4 = 2; at depth 8 the shift is always 0.
          row[bit / 8] = static_cast<char>(static_cast<uint8_t>(row[bit / 8]) |
                                           (v << (8 - depth - bit % 8)));
        }
        bit += depth;
      }
      const uint8_t filter = (filterIndex++ + filterSeed) % 5;
      out.push_back(static_cast<char>(filter));
      for (size_t i = 0; i < rowBytes; ++i) {
        // char may be signed, so every byte is widened through uint8_t; a negative value would
        // spoil the average and the Paeth distances.
        const int x = static_cast<uint8_t>(row[i]);
        const int a = i >= bpp ? static_cast<uint8_t>(row[i - bpp]) : 0;
        const int b = static_cast<uint8_t>(prev[i]);
        const int c = i >= bpp ? static_cast<uint8_t>(prev[i - bpp]) : 0;
        int pred = 0;
        switch (filter) {
          case 1:
            pred = a;
            break;
          case 2:
            pred = b;
            break;
          case 3:
            pred = (a + b) / 2;
            break;
          case 4: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b),
                      pc = std::abs(p - c);
            // The order of the tests settles ties: left before above, above before upper left. A
            // decoder makes the same choice, so another order would give it different pixels.
            pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
          }
          default:
            break;
        }
        // The difference is kept modulo 256, and the decoder's addition wraps back: 3 - 10 is
        // stored as 249, and 249 + 10 gives 3 again.
        out.push_back(static_cast<char>(x - pred));
      }
      // Prediction works on unfiltered bytes, so the next row needs row itself and not what was
      // appended to out.
      prev = row;
    }
    return out;
  }

  // The image data before compression.
  std::string imageData() const {
    const int ch = channels();
    unsigned filterIndex = 0;
    if (!interlaced) return filtered(width, height, samples, filterIndex);
    // Adam7: the first pixel and the step of each of the seven passes, across and down. In a 5x3
    // image the first pass takes only pixel (0,0), the second only (4,0), and the third starts at
    // row 4 and so finds nothing.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0},
                          y0[7] = {0, 0, 4, 0, 2, 0, 1},
                          dx[7] = {8, 8, 4, 4, 2, 2, 1},
                          dy[7] = {8, 8, 8, 4, 4, 2, 2};
    std::string out;
    for (int p = 0; p < 7; ++p) {
      std::vector<uint16_t> sub;
      uint32_t w = 0, h = 0;
      for (uint32_t y = y0[p]; y < height; y += dy[p], ++h) {
        // Reset for each row, so that after the loops w is the width of one row and not the number
        // of pixels in the pass.
        w = 0;
        for (uint32_t x = x0[p]; x < width; x += dx[p], ++w) {
          for (int c = 0; c < ch; ++c) {
            sub.push_back(samples[(size_t{y} * width + x) * ch + c]);
          }
        }
      }
      // A pass without pixels adds nothing to the stream, not even filter bytes. Narrow images
      // such as 1x300 depend on this.
      if (w > 0 && h > 0) out += filtered(w, h, sub, filterIndex);
    }
    return out;
  }

  std::string compressed() const {
    std::string raw = imageData();
    // The surplus goes in before compression, so the stream stays well formed with a matching
    // checksum and is merely too long for the header.
    if (extraData) raw += raw.substr(0, raw.size() / 2 + 1);
    return zlibCompress(raw);
  }

  // The file: signature, IHDR, PLTE, tRNS, the compressed data cut into IDAT
  // chunks of idatSize bytes, IEND.
  std::string bytes(const std::string& z) const {
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, headerHeight != 0 ? headerHeight : height);
    ihdr.push_back(static_cast<char>(depth));
    ihdr.push_back(static_cast<char>(colour));
    // Compression method and filter method, both 0. The explicit length is needed because a plain
    // literal would end at its first zero byte.
    ihdr += std::string("\0\0", 2);
    ihdr.push_back(interlaced ? 1 : 0);
    std::string out = "\x89PNG\r\n\x1a\n";
    out += chunk("IHDR", ihdr);
    if (!plte.empty()) out += chunk("PLTE", plte);
    if (!trns.empty()) out += chunk("tRNS", trns);
    for (size_t at = 0; at < z.size(); at += idatSize) {
      out += chunk("IDAT", z.substr(at, idatSize));
    }
    out += chunk("IEND", "");
    return out;
  }
  std::string bytes() const { return bytes(compressed()); }
};

// A tRNS sample takes two bytes, high byte first, even when the image has fewer than 16 bits per
// sample.
std::string be16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Noise, with a rectangle of a single value (so that a tRNS colour or zero
// alpha covers a region) and, with alpha, garbage colour under zero alpha.
testPng sample(PngColour colour, int depth, uint32_t w, uint32_t h,
               bool withTrns, uint32_t seed) {
  testPng p;
  p.width = w;
  p.height = h;
  p.colour = colour;
  p.depth = depth;
  p.filterSeed = seed;
  const int ch = p.channels();
  const uint32_t top = colour == PngColour::Palette ? (1u << depth) : 0;
  // The largest sample the depth can hold: 1 at depth 1, 255 at depth 8, 65535 at depth 16.
  const uint16_t maxValue =
      static_cast<uint16_t>(depth == 16 ? 0xffff : (1u << depth) - 1);
  XorShift r(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The patch spans the second quarter of the width and the rows from a third to half of the
      // height. It is empty in very small images: at 5x3 the rows would run from 1 up to but not
      // including 1.
      const bool patch = x >= w / 4 && x < w / 2 && y >= h / 3 && y < h / 2;
      for (int c = 0; c < ch; ++c) {
        uint16_t v = static_cast<uint16_t>(r.next() >> 8);
        v = depth == 16 ? v : static_cast<uint16_t>(v % (maxValue + 1u));
        // Smooth gradients as well as noise, for every filter to predict.
        if ((y / 7) % 2 == 0) {
          // Rows 0 to 6 get the gradient, rows 7 to 13 stay noise, and so on. With at most 4
          // channels the sum x + y + c * 50 stays below w + h + 150, so the result never exceeds
          // maxValue.
          v = static_cast<uint16_t>((uint64_t{x + y + c * 50} * maxValue) /
                                    (w + h + 150));
        }
        // The same value as the tRNS colour set below, in every channel, because a pixel is
        // transparent only when all its channels match.
        if (patch) v = static_cast<uint16_t>(maxValue / 3);
        const bool alphaChannel =
            (colour == PngColour::GrayAlpha || colour == PngColour::Rgba) &&
            c == ch - 1;
        // Comes after the line above, so only the alpha becomes 0 while the colour channels keep
        // maxValue / 3.
        if (patch && alphaChannel) v = 0;
        p.samples.push_back(v);
      }
    }
  }
  if (colour == PngColour::Palette) {
    // One entry short of the largest index, so that some pixels point past
    // the palette.
    const uint32_t entries = std::max(1u, top - 1);
    for (uint32_t i = 0; i < entries; ++i) {
      p.plte.push_back(static_cast<char>(i * 37));
      p.plte.push_back(static_cast<char>(255 - i * 11));
      p.plte.push_back(static_cast<char>(i * i));
    }
    if (withTrns) {
      // Alpha values 0, 60, 120, 180 and 240 for the first five entries, fewer in a smaller
      // palette. Entries beyond the end of tRNS are opaque.
      for (uint32_t i = 0; i < std::min(entries, 5u); ++i) {
        p.trns.push_back(static_cast<char>(i * 60));
      }
    }
  } else if (withTrns && colour == PngColour::Gray) {
    p.trns = be16(maxValue / 3);
  } else if (withTrns && colour == PngColour::Rgb) {
    p.trns = be16(maxValue / 3) + be16(maxValue / 3) + be16(maxValue / 3);
  }
  return p;
}

error::Result<Rgba8> reference(const std::string& png, Size box) {
  auto decoded = DecodePng(png);
  if (!decoded.ok()) return decoded.error();
  const Size fit = FitInside(decoded->size(), box);
  // An image that already fits is returned as decoded, so those cases compare the decoders alone,
  // without resampling.
  if (fit == decoded->size()) return decoded;
  return ResizeLanczos3(*decoded, fit, 1);
}

TEST(Thumbnailer, SameBytesAsTheReferencePath) {
  const struct {
    const char* name;
    PngColour colour;
    int depth;
    bool trns;
  } formats[] = {
      {"gray 1", PngColour::Gray, 1, false},
      {"gray 2 tRNS", PngColour::Gray, 2, true},
      {"gray 4", PngColour::Gray, 4, false},
      {"gray 8", PngColour::Gray, 8, false},
      {"gray 8 tRNS", PngColour::Gray, 8, true},
      {"gray 16", PngColour::Gray, 16, false},
      {"gray 16 tRNS", PngColour::Gray, 16, true},
      {"gray alpha 8", PngColour::GrayAlpha, 8, false},
      {"gray alpha 16", PngColour::GrayAlpha, 16, false},
      {"rgb 8", PngColour::Rgb, 8, false},
      {"rgb 8 tRNS", PngColour::Rgb, 8, true},
      {"rgb 16", PngColour::Rgb, 16, false},
      {"rgb 16 tRNS", PngColour::Rgb, 16, true},
      {"palette 1", PngColour::Palette, 1, false},
      {"palette 2 tRNS", PngColour::Palette, 2, true},
      {"palette 4", PngColour::Palette, 4, false},
      {"palette 8", PngColour::Palette, 8, false},
      {"palette 8 tRNS", PngColour::Palette, 8, true},
      {"rgba 8", PngColour::Rgba, 8, false},
      {"rgba 16", PngColour::Rgba, 16, false},
  };
  // The sizes include one pixel over the box, exactly the box, single rows and columns, and an
  // image small enough to stay as it is.
  const Size sizes[] = {{257, 256}, {300, 257}, {256, 256}, {61, 700},
                        {700, 1},   {1, 300},   {5, 3}};
  // Both objects serve every image, so the bytes may depend neither on the constructor argument
  // nor on what an earlier image left behind.
  Thumbnailer one(1), many(7);
  uint32_t seed = 1;
  for (const auto& f : formats) {
    for (bool interlaced : {false, true}) {
      for (const Size s : sizes) {
        testPng p = sample(f.colour, f.depth, s.width, s.height, f.trns, seed);
        p.interlaced = interlaced;
        // One chunk, many, and chunks of a single byte.
        p.idatSize = seed % 3 == 0 ? 1 : seed % 3 == 1 ? 1u << 30 : 777;
        ++seed;
        const std::string png = p.bytes();
        const std::string name =
            std::string(f.name) + (interlaced ? " interlaced " : " ") +
            std::to_string(s.width) + "x" + std::to_string(s.height);
        auto want = reference(png, {256, 256});
        ASSERT_TRUE(want.ok()) << name << ": " << want.error().message();
        for (Thumbnailer* t : {&one, &many}) {
          auto got = t->fit(png, {256, 256});
          ASSERT_TRUE(got.ok()) << name << ": " << got.error().message();
          EXPECT_EQ(got->size(), want->size()) << name;
          // Compared as a boolean so that a mismatch reports the case name and not the pixel data.
          EXPECT_TRUE(got->pixels == want->pixels) << name;
        }
      }
    }
  }
}

TEST(Thumbnailer, SameBytesForTallAndPortraitImages) {
  // The shapes of real avatars, large enough for every thread to have rows.
  const struct {
    PngColour colour;
    int depth;
    Size size;
    bool interlaced;
  } cases[] = {
      {PngColour::Gray, 8, {1080, 1920}, false},
      {PngColour::Rgb, 8, {1024, 768}, false},
      {PngColour::Rgba, 8, {900, 1000}, false},
      {PngColour::Rgb, 8, {640, 641}, true},
  };
  Thumbnailer t(8);
  for (const auto& c : cases) {
    const std::string png =
        sample(c.colour, c.depth, c.size.width, c.size.height, false, 9)
            .bytes();
    auto want = reference(png, {256, 256});
    auto got = t.fit(png, {256, 256});
    ASSERT_TRUE(want.ok() && got.ok()) << c.size.width << "x" << c.size.height;
    EXPECT_EQ(got->size(), want->size());
    EXPECT_TRUE(got->pixels == want->pixels)
        << c.size.width << "x" << c.size.height;
  }
}

// Flips one byte of the compressed data (offset from its end when negative)
// and rebuilds the file with the CRCs right, so that only the inflater can
// tell.
std::string withCompressedByte(const testPng& p, long at, uint8_t flip) {
  std::string z = p.compressed();
  // An offset of -1 is the last byte, which belongs to the Adler-32 that ends a zlib stream.
  const size_t i = at < 0 ? z.size() + at : static_cast<size_t>(at);
  // Flipping 0x20 in byte 0 changes the 16-bit zlib header by 8192. A valid header is a multiple
  // of 31 and 8192 is 264 * 31 + 8, so the header check must fail.
  z[i] = static_cast<char>(z[i] ^ flip);
  return p.bytes(z);
}

// The file with the 4 bytes at `at` (the CRC of a chunk) changed.
std::string withCrcBroken(std::string png, size_t at) {
  png[at] = static_cast<char>(png[at] ^ 0x01);
  return png;
}

// The offset of the CRC of the n-th chunk of the given type.
size_t crcOf(const std::string& png, const std::string& type, int n) {
  // Starts behind the 8-byte signature and hops from chunk to chunk, so type letters that happen
  // to occur inside chunk data are not mistaken for a chunk.
  size_t pos = 8;
  while (pos + 8 <= png.size()) {
    const uint32_t len = static_cast<uint8_t>(png[pos]) << 24 |
                         static_cast<uint8_t>(png[pos + 1]) << 16 |
                         static_cast<uint8_t>(png[pos + 2]) << 8 |
                         static_cast<uint8_t>(png[pos + 3]);
    // n counts from 0 and goes down only when the type matches, since && skips the decrement
    // otherwise.
    if (png.compare(pos + 4, 4, type) == 0 && n-- == 0) return pos + 8 + len;
    pos += 12 + len;
  }
  // Too few chunks of that type; the result is then not usable as an offset.
  return std::string::npos;
}

TEST(Thumbnailer, RefusesWhateverDecodePngRefuses) {
  testPng good = sample(PngColour::Rgba, 8, 300, 260, false, 4);
  good.idatSize = 4000;
  const std::string png = good.bytes();
  ASSERT_TRUE(DecodePng(png).ok());
  // Steps back from the type to the length field, where the chunk begins. Cutting here removes the
  // image data entirely, and 3000 bytes further on cuts inside the first chunk of 4000.
  const size_t firstIdat = png.find("IDAT") - 4;

  std::string raw = good.imageData();
  // A row takes one filter byte and 300 * 4 sample bytes, so row 5 starts at 1201 * 5 = 6005.
  raw[(300 * 4 + 1) * 5] = 7;  // the filter byte of row 5
  testPng shortData = good;
  shortData.height = 250;  // data for 250 rows under a header of 260
  shortData.samples.resize(size_t{300} * 250 * 4);
  shortData.headerHeight = 260;
  testPng palette = sample(PngColour::Palette, 8, 300, 260, false, 5);
  // With plte empty, bytes() writes no PLTE chunk at all.
  palette.plte.clear();
  std::string badDepth = png;
  // From the type, 4 bytes of type, 4 of width and 4 of height lead to the bit depth.
  badDepth[png.find("IHDR") + 12] = 3;
  std::string idatSplit = png;  // a tEXt chunk between two IDAT chunks
  {
    // The CRC is 4 bytes long, so this is the first byte after the first IDAT chunk.
    const size_t second = crcOf(png, "IDAT", 0) + 4;
    idatSplit.insert(second, chunk("tEXt", std::string("a\0b", 3)));
  }

  // The index of the last IDAT is the compressed size divided by idatSize: 10001 bytes at 4000
  // make chunks 0, 1 and 2, and 10001 / 4000 is 2. This holds while the size is not an exact
  // multiple.
  const struct {
    const char* name;
    std::string bytes;
    bool referenceFails;
    // What the fast path says after "PNG decode: "; empty where libspng's
    // own reason is passed on.
    const char* reason;
  } cases[] = {
      {"not a PNG", "GIF89a and then some", true, ""},
      {"header only", png.substr(0, 33), true, ""},
      {"bit depth 3", badDepth, true, ""},
      {"palette image without a palette", palette.bytes(), true, ""},
      {"bad CRC of a middle IDAT", withCrcBroken(png, crcOf(png, "IDAT", 0)),
       true, "image data chunk checksum mismatch"},
      {"cut inside the image data", png.substr(0, firstIdat + 3000), true,
       "cut image data"},
      {"no image data", png.substr(0, firstIdat), true, ""},
      {"filter type 7", good.bytes(zlibCompress(raw)), true,
       "invalid filter type"},
      {"image data for fewer rows", shortData.bytes(), true,
       "image data ends early"},
      {"another chunk between IDATs", idatSplit, true, "damaged image data"},
      {"bad zlib header", withCompressedByte(good, 0, 0x20), true,
       "damaged image data"},
      // Damage that libspng does not look at: it stops reading once it has
      // the last row.
      {"bad CRC of the last IDAT",
       withCrcBroken(png, crcOf(png, "IDAT",
                                static_cast<int>(good.compressed().size() /
                                                 good.idatSize))),
       false, "image data chunk checksum mismatch"},
      {"bad Adler-32", withCompressedByte(good, -1, 0x40), true,
       "damaged image data"},
      {"bad Adler-32 in an IDAT of its own",
       [&] {
         testPng p = good;
         // The first chunk takes everything up to the checksum and the second holds just its 4
         // bytes. The reference has all rows by then and accepts the file, while fit must still
         // refuse it.
         p.idatSize = p.compressed().size() - 4;
         return withCompressedByte(p, -1, 0x40);
       }(),
       false, "damaged image data"},
      {"more data than the image holds",
       [&] {
         testPng p = good;
         p.extraData = true;
         return p.bytes();
       }(),
       false, "more image data than the image holds"},
  };
  Thumbnailer t(4);
  for (const auto& c : cases) {
    // Pins the reference's verdict too, so a change in what DecodePng accepts shows up here and
    // not only a change in fit.
    EXPECT_EQ(DecodePng(c.bytes).ok(), !c.referenceFails) << c.name;
    auto got = t.fit(c.bytes, {256, 256});
    ASSERT_FALSE(got.ok()) << c.name;
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(got.error().message().rfind("PNG decode: ", 0), 0u)
        << c.name << ": " << got.error().message();
    if (*c.reason != '\0') {
      EXPECT_EQ(got.error().message(), std::string("PNG decode: ") + c.reason)
          << c.name;
    }
  }
  // The same thumbnailer goes on to decode a good file after all those.
  auto fine = t.fit(png, {256, 256});
  ASSERT_TRUE(fine.ok()) << fine.error().message();
  EXPECT_TRUE(fine->pixels == reference(png, {256, 256})->pixels);
}

TEST(Thumbnailer, AcceptsWhatDecodePngAccepts) {
  testPng good = sample(PngColour::Rgb, 8, 270, 256, false, 6);
  good.idatSize = 500;
  const std::string png = good.bytes();
  const std::string iend = chunk("IEND", "");
  std::string emptyIdats = png;
  // Placed behind the second IDAT chunk, in the middle of the compressed data, where an empty
  // chunk must not be taken for its end.
  emptyIdats.insert(crcOf(png, "IDAT", 1) + 4, chunk("IDAT", ""));
  std::string trailing = png;
  // Inserted in front of IEND, so the junk follows a stream that is already complete.
  trailing.insert(trailing.size() - iend.size(), chunk("IDAT", "junk"));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty IDAT chunks among the others", emptyIdats},
      {"an IDAT chunk after the end of the stream", trailing},
      {"no IEND", png.substr(0, png.size() - iend.size())},
      {"ancillary chunks before the data",
       png.substr(0, 33) + chunk("tEXt", std::string("Title\0x", 7)) +
           chunk("gAMA", std::string("\0\0\xb1\x8f", 4)) + png.substr(33)},
  };
  Thumbnailer t(2);
  for (const auto& c : cases) {
    auto want = reference(c.bytes, {256, 256});
    ASSERT_TRUE(want.ok()) << c.name << ": " << want.error().message();
    auto got = t.fit(c.bytes, {256, 256});
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_TRUE(got->pixels == want->pixels) << c.name;
  }
}

TEST(Thumbnailer, RefusesTooManyPixelsAsDecodePngDoes) {
  const std::string png = sample(PngColour::Rgb, 8, 64, 48, false, 2).bytes();
  Thumbnailer t;
  // 64 * 48 is 3072 pixels: a limit of 3071 must refuse the image and a limit of 3072 must accept
  // it, so the limit itself is allowed.
  auto limited = t.fit(png, {256, 256}, 64 * 48 - 1);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(),
            DecodePng(png, 64 * 48 - 1).error().message());
  EXPECT_TRUE(t.fit(png, {256, 256}, 64 * 48).ok());
}

TEST(FitInside, KeepsTheAspectAndNeverEnlarges) {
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
  // The longer side becomes 256 and the other follows: 1080x1920 gives 1080 * 256 / 1920 = 144.
  // For 300000x256 the height would be about 0.2, and 1 is expected because a side may not vanish.
  for (const auto& c : cases) {
    EXPECT_EQ(FitInside(c.in, {256, 256}), c.out)
        << c.in.width << "x" << c.in.height;
  }
}

}  // namespace
}  // namespace platform::image
