// Writes the three benchmark sets of avatar PNGs, each under the ten fixture
// file names, into OUTDIR/typical, OUTDIR/max and OUTDIR/mixed:
//
//   typical  ten 1024x1024 RGB portraits of 1.2 to 1.6 MiB each
//   max      five 2000x2000 RGB and five 1800x1800 RGBA photos of 9.5 to
//            9.8 MiB each (never above the 10485760 bytes the command takes)
//   mixed    one of each PNG variant the command has to read
//
// The pixels depend only on the fixed seeds and strengths: the scene and
// the grain use nothing but integer arithmetic and the basic IEEE
// operations, so every build on every machine renders the same images, and
// the thumbnails' digests in bench/thumbs.sha256 hold everywhere. The file
// bytes also depend on zlib; a file whose size leaves its set's range is
// refused rather than written.
//
// Usage: make_sets OUTDIR [typical|max|mixed]...

#include "testusers/fixtures.hpp"

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t maxAvatarBytes = 10485760;
constexpr size_t MiB = 1024 * 1024;

// xoshiro256** seeded through splitmix64: fast, and the same sequence
// everywhere, unlike the standard distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& w : s_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      w = z ^ (z >> 31);
    }
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // Roughly normal with mean 0 and deviation 1: the sum of four uniform
  // 16-bit draws (Irwin-Hall), which needs no transcendental function.
  double grain() {
    const uint64_t r = next();
    const double sum = static_cast<double>((r & 0xffff) + ((r >> 16) & 0xffff) +
                                           ((r >> 32) & 0xffff) + (r >> 48));
    // Four uniforms on [0, 1) have mean 2 and variance 1/3.
    return (sum * (1.0 / 65536.0) - 2.0) * 1.7320508075688772;
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

struct Colour {
  double r = 0, g = 0, b = 0;
};

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour scale(Colour c, double k) { return {c.r * k, c.g * k, c.b * k}; }

double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

double smoothstep(double edge0, double edge1, double x) {
  const double t = clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

// A head-and-shoulders portrait: the scene's colour in 0..255 and the
// subject's coverage in 0..1 (what a cut-out keeps).
struct Scene {
  uint32_t width = 0, height = 0;
  std::vector<Colour> colour;
  std::vector<float> cover;
};

struct Ellipse {
  double cx, cy, rx, ry;
  // Distance in units of the radii: 1 on the outline.
  double dist(double x, double y) const {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return std::sqrt(dx * dx + dy * dy);
  }
};

Scene renderPortrait(uint32_t w, uint32_t h, uint64_t seed) {
  Rng rng(seed);
  auto jitter = [&](double base, double spread) {
    return base + (rng.uniform() * 2 - 1) * spread;
  };
  const Colour bgTop{jitter(150, 80), jitter(160, 80), jitter(170, 80)};
  const Colour bgBottom = scale(bgTop, jitter(0.55, 0.15));
  const double tone = rng.uniform();
  const Colour skin = mix(Colour{238, 200, 175}, Colour{120, 80, 58}, tone);
  const Colour hair = mix(Colour{30, 22, 18}, Colour{150, 105, 60},
                          rng.uniform() * rng.uniform());
  const Colour shirt{jitter(120, 100), jitter(110, 100), jitter(120, 100)};
  const Colour lips = mix(skin, Colour{170, 60, 70}, 0.5);
  const double headX = jitter(0, 0.04), headY = jitter(-0.08, 0.03);
  const double headRx = jitter(0.2, 0.02), headRy = jitter(0.26, 0.02);

  const Ellipse body{headX * 0.5, 0.62, jitter(0.48, 0.04), 0.36};
  const Ellipse neck{headX * 0.8, headY + headRy * 1.05, headRx * 0.42, 0.16};
  const Ellipse hairShape{headX, headY - headRy * 0.12, headRx * 1.16,
                          headRy * 1.08};
  const Ellipse face{headX, headY + headRy * 0.08, headRx * 0.9, headRy * 0.88};
  const Ellipse eyes[2] = {
      {headX - headRx * 0.34, headY, headRx * 0.13, headRy * 0.045},
      {headX + headRx * 0.34, headY, headRx * 0.13, headRy * 0.045}};
  const Ellipse mouth{headX, headY + headRy * 0.45, headRx * 0.28,
                      headRy * 0.05};

  Scene s;
  s.width = w;
  s.height = h;
  s.colour.resize(size_t{w} * h);
  s.cover.resize(size_t{w} * h);
  const double side = std::min(w, h);
  // Outlines are softened over about one and a half pixels.
  const double soft = 1.5 / side;
  for (uint32_t y = 0; y < h; ++y) {
    const double Y = (y + 0.5 - h / 2.0) / side;
    for (uint32_t x = 0; x < w; ++x) {
      const double X = (x + 0.5 - w / 2.0) / side;
      const double r2 = X * X + Y * Y;
      const double v = (y + 0.5) / h;
      Colour c = scale(mix(bgTop, bgBottom, v), 1 - 0.35 * r2);
      double cover = 0;
      auto paint = [&](const Ellipse& e, Colour col, double shade,
                       bool subject) {
        const double d = e.dist(X, Y);
        const double a = 1 - smoothstep(1 - soft / e.rx, 1 + soft / e.rx, d);
        if (a <= 0) return;
        if (shade > 0) {
          // Lit from the upper left, as if the shape were a dome.
          const double nz = std::sqrt(std::max(0.0, 1 - d * d));
          const double lx = (X - e.cx) / e.rx, ly = (Y - e.cy) / e.ry;
          col = scale(
              col, 1 - shade +
                       shade * clamp01(0.35 + 0.6 * nz - 0.25 * lx - 0.2 * ly));
        }
        c = mix(c, col, a);
        if (subject) cover = 1 - (1 - cover) * (1 - a);
      };
      paint(neck, scale(skin, 0.82), 0.3, true);
      paint(body, shirt, 0.45, true);
      paint(hairShape, hair, 0.5, true);
      paint(face, skin, 0.4, true);
      paint(eyes[0], Colour{40, 30, 30}, 0, false);
      paint(eyes[1], Colour{40, 30, 30}, 0, false);
      paint(mouth, lips, 0.2, false);
      s.colour[size_t{y} * w + x] = c;
      s.cover[size_t{y} * w + x] = static_cast<float>(cover);
    }
  }
  return s;
}

uint8_t to8(double v) {
  return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

uint16_t to16(double v) {
  return static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
}

double luma(Colour c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// What one file holds in the PNG's own layout, ready for the encoder.
struct Raw {
  spng_ihdr ihdr{};
  std::string samples;  // rows without filter bytes, 16-bit big-endian
  std::optional<spng_plte> plte;
  std::optional<spng_trns> trns;
};

enum class Kind {
  Rgb,
  Rgba,        // the whole photo, grain in every channel
  RgbaCutout,  // alpha from the subject's coverage
  Palette,     // with a tRNS chunk
  Gray,
  Gray16,
  GrayAlpha,
  Rgb16,
};

struct Recipe {
  std::string name;
  uint32_t width, height;
  Kind kind;
  bool interlaced = false;
  uint64_t seed;
  // Grain strength in 8-bit steps: its deviation for the luminance draw.
  double grain;
  size_t minBytes = 0, maxBytes = maxAvatarBytes;
};

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// The scene with grain of deviation `grain` (in 8-bit steps): one luminance
// draw shared by the channels, as film grain is, plus a weaker one per
// channel. The draws come from the file's seed, so a stronger grain scales
// the same pattern.
Raw makeRaw(const Recipe& recipe, const Scene& s, double grain) {
  Raw raw;
  raw.ihdr.width = recipe.width;
  raw.ihdr.height = recipe.height;
  raw.ihdr.bit_depth = 8;
  raw.ihdr.interlace_method =
      recipe.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  Rng rng(recipe.seed ^ 0x677261696eULL);
  const size_t n = size_t{recipe.width} * recipe.height;
  std::string& out = raw.samples;
  switch (recipe.kind) {
    case Kind::Rgb:
    case Kind::Rgba:
    case Kind::RgbaCutout: {
      const bool alpha = recipe.kind != Kind::Rgb;
      raw.ihdr.color_type =
          alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
      out.reserve(n * (alpha ? 4 : 3));
      for (size_t i = 0; i < n; ++i) {
        const Colour c = s.colour[i];
        const double l = rng.grain() * grain;
        out.push_back(
            static_cast<char>(to8(c.r + l + 0.5 * grain * rng.grain())));
        out.push_back(
            static_cast<char>(to8(c.g + l + 0.5 * grain * rng.grain())));
        out.push_back(
            static_cast<char>(to8(c.b + l + 0.5 * grain * rng.grain())));
        if (recipe.kind == Kind::Rgba) {
          // A photo whose alpha is mostly opaque but as grainy as its colour.
          out.push_back(static_cast<char>(
              to8(200 + 40 * s.cover[i] + 0.9 * grain * rng.grain())));
        } else if (alpha) {
          out.push_back(static_cast<char>(to8(255.0 * s.cover[i])));
        }
      }
      break;
    }
    case Kind::Rgb16: {
      raw.ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
      raw.ihdr.bit_depth = 16;
      out.reserve(n * 6);
      for (size_t i = 0; i < n; ++i) {
        const Colour c = s.colour[i];
        const double l = rng.grain() * grain;
        put16(out, to16(257 * (c.r + l + 0.5 * grain * rng.grain())));
        put16(out, to16(257 * (c.g + l + 0.5 * grain * rng.grain())));
        put16(out, to16(257 * (c.b + l + 0.5 * grain * rng.grain())));
      }
      break;
    }
    case Kind::Gray:
    case Kind::GrayAlpha: {
      const bool alpha = recipe.kind == Kind::GrayAlpha;
      raw.ihdr.color_type =
          alpha ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE;
      out.reserve(n * (alpha ? 2 : 1));
      for (size_t i = 0; i < n; ++i) {
        out.push_back(
            static_cast<char>(to8(luma(s.colour[i]) + grain * rng.grain())));
        if (alpha) out.push_back(static_cast<char>(to8(255.0 * s.cover[i])));
      }
      break;
    }
    case Kind::Gray16: {
      raw.ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
      raw.ihdr.bit_depth = 16;
      out.reserve(n * 2);
      for (size_t i = 0; i < n; ++i) {
        put16(out, to16(257 * (luma(s.colour[i]) + grain * rng.grain())));
      }
      break;
    }
    case Kind::Palette: {
      // 216 opaque entries of a 6x6x6 cube, one fully transparent entry for
      // the background, and 36 half-transparent ones (a 3x3x4 cube) for the
      // subject's soft outline. The grain dithers the quantisation.
      raw.ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
      spng_plte plte{};
      spng_trns trns{};
      constexpr uint32_t cube = 216, clear = 216, edge = 217, entries = 253;
      for (uint32_t i = 0; i < cube; ++i) {
        plte.entries[i] = {static_cast<uint8_t>(51 * (i / 36)),
                           static_cast<uint8_t>(51 * (i / 6 % 6)),
                           static_cast<uint8_t>(51 * (i % 6)), 255};
        trns.type3_alpha[i] = 255;
      }
      plte.entries[clear] = {0, 0, 0, 255};
      trns.type3_alpha[clear] = 0;
      for (uint32_t i = 0; i < 36; ++i) {
        plte.entries[edge + i] = {static_cast<uint8_t>(127 * (i / 12)),
                                  static_cast<uint8_t>(127 * (i / 4 % 3)),
                                  static_cast<uint8_t>(85 * (i % 4)), 255};
        trns.type3_alpha[edge + i] = 160;
      }
      plte.n_entries = entries;
      trns.n_type3_entries = entries;
      raw.plte = plte;
      raw.trns = trns;
      out.reserve(n);
      auto level = [](double v, int levels) {
        const double step = 255.0 / (levels - 1);
        return static_cast<uint32_t>(
            std::clamp(std::floor(v / step + 0.5), 0.0, levels - 1.0));
      };
      for (size_t i = 0; i < n; ++i) {
        const Colour c = s.colour[i];
        const double l = rng.grain() * grain;
        const double r = c.r + l, g = c.g + l, b = c.b + l;
        uint32_t index;
        if (s.cover[i] < 0.1) {
          index = clear;
        } else if (s.cover[i] < 0.9) {
          index = edge + 12 * level(r, 3) + 4 * level(g, 3) + level(b, 4);
        } else {
          index = 36 * level(r, 6) + 6 * level(g, 6) + level(b, 6);
        }
        out.push_back(static_cast<char>(index));
      }
      break;
    }
  }
  return raw;
}

struct SpngDeleter {
  void operator()(spng_ctx* c) const noexcept { spng_ctx_free(c); }
};
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// zlib's default level and libspng's adaptive filter choice: what an image
// editor would write.
std::optional<std::string> encode(Raw raw, std::string& err) {
  std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    err = "out of memory";
    return std::nullopt;
  }
  int ret = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (ret == 0) ret = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
  if (ret == 0) {
    ret =
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  }
  if (ret == 0) ret = spng_set_ihdr(ctx.get(), &raw.ihdr);
  if (ret == 0 && raw.plte) ret = spng_set_plte(ctx.get(), &*raw.plte);
  if (ret == 0 && raw.trns) ret = spng_set_trns(ctx.get(), &*raw.trns);
  if (ret == 0) {
    ret = spng_encode_image(ctx.get(), raw.samples.data(), raw.samples.size(),
                            SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
  }
  if (ret != 0) {
    err = spng_strerror(ret);
    return std::nullopt;
  }
  size_t len = 0;
  std::unique_ptr<void, FreeDeleter> buf(
      spng_get_png_buffer(ctx.get(), &len, &ret));
  if (!buf) {
    err = spng_strerror(ret);
    return std::nullopt;
  }
  return std::string(static_cast<const char*>(buf.get()), len);
}

// The file's bytes, or an empty string and the reason.
struct Made {
  std::string png;
  std::string err;
};

Made make(const Recipe& recipe) {
  Made m;
  const Scene scene = renderPortrait(recipe.width, recipe.height, recipe.seed);
  auto png = encode(makeRaw(recipe, scene, recipe.grain), m.err);
  if (!png) return m;
  if (png->size() > maxAvatarBytes) {
    m.err = std::to_string(png->size()) + " bytes, more than the command takes";
  } else if (png->size() < recipe.minBytes || png->size() > recipe.maxBytes) {
    m.err = std::to_string(png->size()) +
            " bytes, outside the set's range; the grain strengths in "
            "make_sets.cpp need tuning for this zlib";
  } else {
    m.png = std::move(*png);
  }
  return m;
}

std::vector<Recipe> setSpecs(const std::string& set) {
  const std::vector<std::string> names = testusers::Avatars();
  std::vector<Recipe> specs;
  const uint64_t base = set == "typical" ? 1000 : set == "max" ? 2000 : 3000;
  for (size_t i = 0; i < names.size(); ++i) {
    // The strengths were found by trying: they put the sizes that zlib
    // 1.2.13 gives near the middle of each range.
    Recipe s{names[i], 1024, 1024, Kind::Rgb, false, base + i, 3.0};
    if (set == "typical") {
      s.grain = 2.1;
      s.minBytes = 1.2 * MiB;
      s.maxBytes = 1.6 * MiB;
    } else if (set == "max") {
      if (i < 5) {
        s.width = s.height = 2000;
        s.grain = 18.5;
      } else {
        s.width = s.height = 1800;
        s.kind = Kind::Rgba;
        s.grain = 13.5;
      }
      s.minBytes = 9.5 * MiB;
      s.maxBytes = 9.8 * MiB;
    } else {
      struct Variant {
        uint32_t w, h;
        Kind kind;
        bool interlaced;
      };
      static constexpr Variant mixed[10] = {
          {1024, 1024, Kind::RgbaCutout, false},  // cut-out
          {1024, 1024, Kind::Palette, false},     // palette with tRNS
          {1080, 1920, Kind::Gray, false},
          {1024, 1024, Kind::Rgb16, false},
          {1024, 1024, Kind::Rgb, true},         // Adam7
          {1024, 1024, Kind::RgbaCutout, true},  // Adam7
          {257, 256, Kind::Rgb, false},
          {256, 256, Kind::Rgb, false},
          {1024, 1024, Kind::Gray16, false},
          {1024, 1024, Kind::GrayAlpha, false},
      };
      s.width = mixed[i].w;
      s.height = mixed[i].h;
      s.kind = mixed[i].kind;
      s.interlaced = mixed[i].interlaced;
    }
    specs.push_back(s);
  }
  return specs;
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f.good()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_sets OUTDIR [typical|max|mixed]...\n");
    return 2;
  }
  const std::filesystem::path outDir = argv[1];
  std::vector<std::string> sets;
  for (int i = 2; i < argc; ++i) sets.push_back(argv[i]);
  if (sets.empty()) sets = {"typical", "max", "mixed"};

  for (const std::string& set : sets) {
    if (set != "typical" && set != "max" && set != "mixed") {
      std::fprintf(stderr, "make_sets: unknown set %s\n", set.c_str());
      return 2;
    }
    const std::vector<Recipe> specs = setSpecs(set);
    // The files are independent, so they are made side by side; each one's
    // bytes depend only on its own recipe.
    std::vector<Made> made(specs.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < specs.size(); ++i) {
      workers.emplace_back([&, i] { made[i] = make(specs[i]); });
    }
    for (auto& t : workers) t.join();

    const std::filesystem::path dir = outDir / set;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "make_sets: cannot create %s\n", dir.c_str());
      return 1;
    }
    for (size_t i = 0; i < specs.size(); ++i) {
      const Recipe& s = specs[i];
      if (!made[i].err.empty()) {
        std::fprintf(stderr, "make_sets: %s/%s: %s\n", set.c_str(),
                     s.name.c_str(), made[i].err.c_str());
        return 1;
      }
      if (!writeFile(dir / s.name, made[i].png)) {
        std::fprintf(stderr, "make_sets: cannot write %s/%s\n", set.c_str(),
                     s.name.c_str());
        return 1;
      }
      std::printf("%s/%s %ux%u %zu bytes (%.2f MiB)\n", set.c_str(),
                  s.name.c_str(), s.width, s.height, made[i].png.size(),
                  static_cast<double>(made[i].png.size()) / MiB);
    }
  }
  return 0;
}
