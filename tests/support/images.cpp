/*
 * Makes test PNGs from a seed and alters finished ones. MakePng() draws an 8-bit RGBA canvas with
 * a background mask, converts each pixel to the requested colour type and depth, packs the samples
 * into rows and passes them to the reference encoder. PadPng(), BombPng() and DamageImageData()
 * work on the chunk layout instead, with lengths and CRCs computed here. The drawing uses no clock
 * or random source, so equal arguments give an equal canvas.
 */
#include "tests/support/images.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace support {
namespace {

using platform::image::reference::PngColour;

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

struct rgb {
  int r, g, b;
};

// The salt draws separate colours from one seed. Each channel takes its own byte of the hash and
// maps 0..255 onto lo..hi, both ends reachable: with 40 and 230, byte 128 gives 40 + 95 = 135.
rgb colourFrom(uint32_t seed, uint32_t salt, int lo, int hi) {
  const uint32_t h = mix(seed * 0x9e3779b9u + salt);
  auto part = [&](int shift) {
    return lo + static_cast<int>((h >> shift) & 0xff) * (hi - lo) / 255;
  };
  return {part(0), part(8), part(16)};
}

bool inEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

// The picture as 8-bit RGBA, and which pixels are background.
struct canvas {
  int w, h;
  std::vector<uint8_t> rgba;
  std::vector<bool> background;
};

// Alpha stays 255 on the canvas; transparency is carried by the background mask alone, which
// MakePng() writes in the form the colour type allows.
canvas draw(int w, int h, const PngOptions& o, uint32_t seed) {
  canvas c{w, h, std::vector<uint8_t>(size_t(w) * h * 4),
           std::vector<bool>(size_t(w) * h)};
  const rgb top = colourFrom(seed, 1, 40, 230);
  const rgb bottom = colourFrom(seed, 2, 40, 230);
  const rgb tone = colourFrom(seed, 3, 0, 40);
  const rgb skin = {195 + tone.r, 150 + tone.r * 3 / 4, 120 + tone.r / 2};
  const rgb hair = colourFrom(seed, 4, 10, 90);
  const rgb shirt = colourFrom(seed, 5, 20, 240);
  const double shift = (int(mix(seed) % 21) - 10) / 100.0;
  const double s = std::min(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      uint8_t* p = &c.rgba[i * 4];
      if (o.noise) {
        const uint32_t n = mix(uint32_t(i) * 2654435761u ^ mix(seed));
        p[0] = uint8_t(n), p[1] = uint8_t(n >> 8), p[2] = uint8_t(n >> 16);
        p[3] = 255;
        c.background[i] = o.transparentBackground && (n >> 24) < 64;
        continue;
      }
      // Coordinates in units of the shorter side, centred horizontally.
      const double u = (x - w / 2.0) / s + 0.5 + shift;
      const double v = (y - h / 2.0) / s + 0.5;
      rgb col;
      bool bg = false;
      // The first match wins, so small features come before the face they lie on, and the face
      // before the hair behind it.
      if (inEllipse(u, v, 0.5, 0.5, 0.07, 0.035) && v > 0.47) {
        col = {200, 90, 90};  // mouth
      } else if (inEllipse(u, v, 0.42, 0.38, 0.03, 0.02) ||
                 inEllipse(u, v, 0.58, 0.38, 0.03, 0.02)) {
        col = {30, 25, 20};  // eyes
      } else if (inEllipse(u, v, 0.5, 0.40, 0.19, 0.23)) {
        col = skin;
      } else if (inEllipse(u, v, 0.5, 0.34, 0.23, 0.22) && v < 0.42) {
        col = hair;
      } else if (inEllipse(u, v, 0.5, 1.05, 0.42, 0.38)) {
        col = shirt;
      } else {
        const double t = double(y) / std::max(1, h - 1);
        col = {int(top.r + (bottom.r - top.r) * t),
               int(top.g + (bottom.g - top.g) * t),
               int(top.b + (bottom.b - top.b) * t)};
        bg = true;
      }
      // A little grain, so that flat areas are not perfectly flat.
      const int grain = int(mix(uint32_t(i) ^ (seed << 20)) % 7) - 3;
      p[0] = uint8_t(std::clamp(col.r + grain, 0, 255));
      p[1] = uint8_t(std::clamp(col.g + grain, 0, 255));
      p[2] = uint8_t(std::clamp(col.b + grain, 0, 255));
      p[3] = 255;
      c.background[i] = bg && o.transparentBackground;
      if (c.background[i]) {
        // Hidden colour under zero alpha: it must never show.
        p[0] = 0, p[1] = 255, p[2] = 0;
      }
    }
  }
  return c;
}

// The weights add up to 256, so white gives exactly 255 after the shift.
int luma(const uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8; }

// Packs logical samples of `depth` bits into rows the way a PNG stores them.
class rowWriter {
 public:
  explicit rowWriter(int depth) : depth_(depth) {}
  void put(unsigned v) {
    if (depth_ == 16) {
      out_.push_back(char(v >> 8));
      out_.push_back(char(v & 0xff));
      return;
    }
    // The first sample takes the highest bits: samples 1, 2, 3, 0 of two bits each become 0x6c.
    // Nothing masks v, so it must fit the depth.
    acc_ = (acc_ << depth_) | v;
    bits_ += depth_;
    if (bits_ == 8) flush();
  }
  // A row starts on a byte boundary, so a partial byte is filled up with zero bits: 1, 0, 1 at
  // depth 1 gives 0xa0.
  void endRow() {
    if (bits_ > 0) {
      acc_ <<= 8 - bits_;
      flush();
    }
  }
  std::string take() { return std::move(out_); }

 private:
  void flush() {
    out_.push_back(char(acc_));
    acc_ = 0;
    bits_ = 0;
  }
  int depth_;
  unsigned acc_ = 0;
  int bits_ = 0;
  std::string out_;
};

uint32_t crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void putBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(v >> shift));
}

uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

}  // namespace

std::string MakePng(int w, int h, const PngOptions& o, uint32_t seed) {
  if (w <= 0 || h <= 0) throw std::runtime_error("MakePng: empty image");
  const canvas c = draw(w, h, o, seed);
  platform::image::reference::PngImage img;
  img.width = uint32_t(w);
  img.height = uint32_t(h);
  img.colour = o.colour;
  img.bitDepth = uint8_t(o.bitDepth);
  img.interlaced = o.interlaced;
  const int d = o.bitDepth;
  const unsigned maxv = (1u << d) - 1;
  // Scales an 8-bit value to the sample depth.
  auto scale = [&](int v8) -> unsigned {
    // 257 maps 255 to 65535 exactly; the shift below keeps the top bits, so 200 becomes 3 at depth
    // 2.
    if (d == 16) return unsigned(v8) * 257;
    return unsigned(v8) >> (8 - d);
  };
  const bool anyTransparent = o.transparentBackground;
  if (anyTransparent &&
      (o.colour == PngColour::Gray || o.colour == PngColour::Rgb)) {
    // The background is the one colour that tRNS marks transparent; the
    // foreground never takes it.
    img.transparentColour = std::array<uint16_t, 3>{0, 0, 0};
  }
  if (o.colour == PngColour::Palette) {
    // Entry 0 is the background; the rest a colour cube (8 bits) or a gray
    // ramp (fewer bits).
    const unsigned entries = maxv + 1;
    img.palette.push_back(
        {uint8_t(c.rgba[0]), uint8_t(c.rgba[1]), uint8_t(c.rgba[2])});
    if (d == 8) {
      // The nesting order puts r, g, b at 1 + 36r + 6g + b, which the index computed for pixels
      // below relies on.
      for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
          for (int b = 0; b < 6; ++b)
            img.palette.push_back(
                {uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51)});
    } else {
      // At depth 2 entries 1 to 3 are 0, 127 and 255; at depth 1 the one entry left is white,
      // which also avoids dividing by zero.
      for (unsigned k = 1; k < entries; ++k) {
        const auto v =
            uint8_t(entries > 2 ? (k - 1) * 255 / (entries - 2) : 255);
        img.palette.push_back({v, v, v});
      }
    }
    // Palette entries past the end of the alpha list are opaque in PNG, so one value is enough.
    if (anyTransparent) img.paletteAlpha = {0};
  }
  rowWriter rows(d == 16 ? 16 : d);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const uint8_t* p = &c.rgba[i * 4];
      const bool bg = c.background[i];
      switch (o.colour) {
        case PngColour::Gray: {
          unsigned v = scale(luma(p));
          if (img.transparentColour) v = bg ? 0 : std::max(v, 1u);
          rows.put(v);
          break;
        }
        case PngColour::GrayAlpha:
          rows.put(scale(luma(p)));
          rows.put(bg ? 0 : scale(255));
          break;
        case PngColour::Rgb:
          for (int k = 0; k < 3; ++k) {
            unsigned v = scale(p[k]);
            // Raising blue alone is enough to keep black foreground apart from the transparent
            // colour: 0, 0, 0 becomes 0, 0, 1.
            if (img.transparentColour)
              v = bg ? 0 : (k == 2 ? std::max(v, 1u) : v);
            rows.put(v);
          }
          break;
        case PngColour::Rgba:
          for (int k = 0; k < 3; ++k) rows.put(scale(p[k]));
          rows.put(bg ? 0 : scale(255));
          break;
        case PngColour::Palette: {
          unsigned index;
          if (bg) {
            index = 0;
          } else if (d == 8) {
            // Adding 25 rounds to the nearest cube step: 200, 90, 90 gives steps 4, 2, 2 and index
            // 1 + 144 + 12 + 2 = 159.
            index = 1 + unsigned((p[0] + 25) / 51 * 36 + (p[1] + 25) / 51 * 6 +
                                 (p[2] + 25) / 51);
          } else {
            index = maxv > 1 ? 1 + unsigned(luma(p)) * (maxv - 1) / 255 : 1;
          }
          rows.put(index);
          break;
        }
      }
    }
    rows.endRow();
  }
  img.samples = rows.take();
  auto png = platform::image::reference::EncodePng(img);
  if (!png.ok()) throw std::runtime_error("MakePng: " + png.error().message());
  return *png;
}

// The length counts the data alone, while the CRC covers type and data.
std::string PngChunk(std::string_view type, std::string_view data) {
  std::string out;
  putBe32(out, uint32_t(data.size()));
  std::string body(type);
  body.append(data);
  out += body;
  putBe32(out, crc32(body));
  return out;
}

std::string PadPng(const std::string& png, size_t total) {
  // IEND has no data, so it takes 12 bytes: length, type and CRC. For a shorter string this wraps,
  // but the size test below comes first and stops its use.
  const size_t iend = png.size() - 12;
  if (png.size() < 8 + 12 || png.compare(iend + 4, 4, "IEND") != 0 ||
      total < png.size() + 12) {
    throw std::runtime_error("PadPng: not a PNG ending in IEND, or too short");
  }
  // The new chunk costs 12 bytes besides its data, so padding 1000 bytes to 1100 needs 88 zeros
  // and the result is exactly total bytes.
  const std::string pad(total - png.size() - 12, '\0');
  return png.substr(0, iend) + PngChunk("prVt", pad) + png.substr(iend);
}

// The header claims w by h while the data stays four bytes, too few even for 1 by 1, which needs a
// filter byte and four samples. The explicit lengths keep the zero bytes inside the literals.
std::string BombPng(uint32_t w, uint32_t h) {
  std::string ihdr;
  putBe32(ihdr, w);
  putBe32(ihdr, h);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  // A zlib stream whose one stored block holds four zero bytes.
  const std::string idat(
      "\x78\x01\x01\x04\x00\xfb\xff\x00\x00\x00\x00\x00\x04\x00\x01", 15);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
         PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

std::string DamageImageData(const std::string& png) {
  size_t at = 8;
  // 12 bytes is the smallest chunk; a step is 12 plus the data length, so a 13-byte IHDR leads
  // from 8 to 33.
  while (at + 12 <= png.size()) {
    const uint32_t len = be32(png, at);
    if (png.compare(at + 4, 4, "IDAT") == 0 && len > 2) {
      std::string out = png;
      // After the two-byte zlib header: a final block of the reserved type 3.
      out[at + 8 + 2] = char(0xff);
      // The CRC is computed again over type and data, so the chunk still checks out and the damage
      // shows only when the data is inflated.
      const std::string body = out.substr(at + 4, 4 + len);
      const uint32_t crc = crc32(body);
      for (int k = 0; k < 4; ++k)
        out[at + 8 + len + k] = char(crc >> (24 - 8 * k));
      return out;
    }
    at += 12 + len;
  }
  throw std::runtime_error("DamageImageData: no IDAT chunk");
}

}  // namespace support
