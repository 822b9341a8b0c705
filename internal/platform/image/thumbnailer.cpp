#include "platform/image/thumbnailer.hpp"

#include "platform/image/fast_resample.hpp"
#include "platform/image/png_header.hpp"
#include "platform/image/png_unfilter.hpp"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <libdeflate.h>
#include <new>
#include <string>

namespace platform::image {
namespace {

using detail::pixelKind;

// The largest chunk length a PNG may declare.
constexpr uint32_t maxChunkLength = 0x7fffffff;
// SIMD loads may read this far past a row.
constexpr size_t rowSlack = 16;

constexpr uint32_t adam7X0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t adam7Y0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t adam7Dx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t adam7Dy[7] = {8, 8, 8, 4, 4, 2, 2};

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
         p[3];
}

error::Error decodeError(const char* reason) {
  return error::Error(std::string("PNG decode: ") + reason);
}

// How the file's samples become 8-bit pixels, the way libspng's RGBA8
// output makes them: tRNS as alpha, 16-bit samples by their high byte,
// samples below 8 bits scaled up by bit replication, palette indices past
// the palette as opaque black.
struct format {
  uint8_t colour = 0;
  uint8_t depth = 8;
  unsigned channels = 1;  // samples per pixel in the file
  unsigned bpp = 1;       // bytes per pixel for the filters, at least 1
  pixelKind kind = pixelKind::rgba;
  bool copyFree = false;  // the file's rows already have the kind's layout
  bool trns = false;
  uint16_t trnsGray = 0;
  uint16_t trnsRgb[3] = {0, 0, 0};
  std::array<std::array<uint8_t, 4>, 256> palette{};
};

format makeFormat(const spng_ihdr& ihdr, const spng_plte* plte,
                  const spng_trns* trns) {
  format f;
  f.colour = ihdr.color_type;
  f.depth = ihdr.bit_depth;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR:
      f.channels = 3;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      f.channels = 2;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      f.channels = 4;
      break;
    default:
      f.channels = 1;
  }
  f.bpp = f.depth < 8 ? 1 : f.channels * f.depth / 8;
  // libspng ignores a tRNS chunk beside an alpha channel.
  f.trns = trns != nullptr && f.colour != SPNG_COLOR_TYPE_GRAYSCALE_ALPHA &&
           f.colour != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (f.trns) {
    f.trnsGray = trns->gray;
    f.trnsRgb[0] = trns->red;
    f.trnsRgb[1] = trns->green;
    f.trnsRgb[2] = trns->blue;
  }
  switch (f.colour) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      f.kind = f.trns ? pixelKind::rgba : pixelKind::gray;
      f.copyFree = !f.trns && f.depth == 8;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      f.kind = f.trns ? pixelKind::rgba : pixelKind::rgb;
      f.copyFree = !f.trns && f.depth == 8;
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      f.kind = f.trns ? pixelKind::rgba : pixelKind::rgb;
      for (unsigned i = 0; i < 256; ++i) {
        if (plte != nullptr && i < plte->n_entries) {
          f.palette[i] = {plte->entries[i].red, plte->entries[i].green,
                          plte->entries[i].blue, 255};
        } else {
          f.palette[i] = {0, 0, 0, 255};
        }
        if (f.trns && i < trns->n_type3_entries) {
          f.palette[i][3] = trns->type3_alpha[i];
        }
      }
      break;
    default:
      f.kind = pixelKind::rgba;
      f.copyFree = f.colour == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA && f.depth == 8;
  }
  return f;
}

inline uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Sample i of a row of samples below 8 bits, high bits first.
inline unsigned packedSample(const uint8_t* row, uint32_t i, unsigned depth) {
  const size_t bit = size_t{i} * depth;
  return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

// A row of n pixels in the file's layout, unfiltered, as bytes of f.kind.
void convertRow(const format& f, const uint8_t* raw, uint32_t n, uint8_t* out) {
  const bool rgba = f.kind == pixelKind::rgba;
  auto put = [&](uint32_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (f.kind == pixelKind::gray) {
      out[i] = r;
    } else if (!rgba) {
      out[3 * i] = r;
      out[3 * i + 1] = g;
      out[3 * i + 2] = b;
    } else {
      out[4 * i] = r;
      out[4 * i + 1] = g;
      out[4 * i + 2] = b;
      out[4 * i + 3] = a;
    }
  };
  switch (f.colour) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (f.depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint16_t v = be16(raw + 2 * i);
          const auto g = static_cast<uint8_t>(v >> 8);
          put(i, g, g, g, f.trns && v == f.trnsGray ? 0 : 255);
        }
      } else if (f.depth == 8) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t g = raw[i];
          put(i, g, g, g, f.trns && g == f.trnsGray ? 0 : 255);
        }
      } else {
        const unsigned scale = 255 / ((1u << f.depth) - 1);
        for (uint32_t i = 0; i < n; ++i) {
          const unsigned v = packedSample(raw, i, f.depth);
          const auto g = static_cast<uint8_t>(v * scale);
          put(i, g, g, g, f.trns && v == f.trnsGray ? 0 : 255);
        }
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (f.depth == 16) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* p = raw + 6 * i;
          const uint16_t r = be16(p), g = be16(p + 2), b = be16(p + 4);
          const bool clear = f.trns && r == f.trnsRgb[0] && g == f.trnsRgb[1] &&
                             b == f.trnsRgb[2];
          put(i, p[0], p[2], p[4], clear ? 0 : 255);
        }
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* p = raw + 3 * i;
          const bool clear = f.trns && p[0] == f.trnsRgb[0] &&
                             p[1] == f.trnsRgb[1] && p[2] == f.trnsRgb[2];
          put(i, p[0], p[1], p[2], clear ? 0 : 255);
        }
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      for (uint32_t i = 0; i < n; ++i) {
        const unsigned index =
            f.depth == 8 ? raw[i] : packedSample(raw, i, f.depth);
        const auto& p = f.palette[index];
        put(i, p[0], p[1], p[2], p[3]);
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = raw + (f.depth == 16 ? 4 : 2) * size_t{i};
        const uint8_t a = f.depth == 16 ? p[2] : p[1];
        put(i, p[0], p[0], p[0], a);
      }
      break;
    default:
      if (f.depth == 8) {
        std::memcpy(out, raw, size_t{n} * 4);
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* p = raw + 8 * size_t{i};
          put(i, p[0], p[2], p[4], p[6]);
        }
      }
  }
}

// One pass of the image data (the whole image when not interlaced).
struct pass {
  uint32_t x0 = 0, y0 = 0, dx = 1, dy = 1;
  uint32_t width = 0, height = 0;
  size_t rowBytes = 0;
  size_t offset = 0;  // of its first filter byte in the inflated data
};

// The IDAT chunks in file order: where their data starts and how long it is.
struct idatRun {
  std::vector<std::pair<size_t, uint32_t>> chunks;
  size_t bytes = 0;
};

// The consecutive IDAT chunks that follow the chunks libspng has already
// read and checked: the first IDAT is found by their lengths. Every IDAT
// chunk must be whole and carry the right CRC; the run ends at the first
// chunk of another type or where too few bytes are left for a chunk header,
// which is where libspng stops looking for image data too.
error::Result<idatRun> findImageData(const uint8_t* png, size_t size) {
  size_t pos = 8;
  for (;;) {
    if (size - pos < 8) return decodeError("no image data");
    const uint32_t len = be32(png + pos);
    if (std::memcmp(png + pos + 4, "IDAT", 4) == 0) break;
    if (len > maxChunkLength || size - pos - 8 < size_t{len} + 4) {
      return decodeError("cut chunk");
    }
    pos += 12 + size_t{len};
  }
  idatRun run;
  while (size - pos >= 8 && std::memcmp(png + pos + 4, "IDAT", 4) == 0) {
    const uint32_t len = be32(png + pos);
    if (len > maxChunkLength || size - pos - 8 < size_t{len} + 4) {
      return decodeError("cut image data");
    }
    const uint32_t crc = libdeflate_crc32(0, png + pos + 4, size_t{len} + 4);
    if (crc != be32(png + pos + 8 + len)) {
      return decodeError("image data chunk checksum mismatch");
    }
    run.chunks.emplace_back(pos + 8, len);
    run.bytes += len;
    pos += 12 + size_t{len};
  }
  return run;
}

// A buffer that grows to the largest size asked for and keeps it, without
// touching the memory it allocates.
struct growBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;

  bool reserve(size_t n) {
    if (n <= capacity) return true;
    data.reset(new (std::nothrow) uint8_t[n]);
    capacity = data ? n : 0;
    return data != nullptr;
  }
};

// The image header and what the chunks before the image data say about
// its samples.
struct header {
  spng_ihdr ihdr{};
  format f;
};

// Reads the header and the chunks before the image data, and refuses an
// image of more than maxPixels pixels.
error::Result<header> readHeader(std::string_view png, uint64_t maxPixels) {
  auto ctx = detail::openDecoder(png, "PNG decode");
  if (!ctx.ok()) return ctx.error();
  header h;
  spng_ihdr& ihdr = h.ihdr;
  if (int ret = spng_get_ihdr(ctx->get(), &ihdr); ret != 0) {
    return detail::spngError("PNG decode", ret);
  }
  if (uint64_t{ihdr.width} * ihdr.height > maxPixels) {
    return detail::tooManyPixels(ihdr.width, ihdr.height, maxPixels);
  }
  // Reading these makes libspng read and check every chunk before the image
  // data, as its own decoder does.
  spng_plte plte{};
  int ret = spng_get_plte(ctx->get(), &plte);
  if (ret != 0 && ret != SPNG_ECHUNKAVAIL) {
    return detail::spngError("PNG decode", ret);
  }
  const bool hasPlte = ret == 0;
  spng_trns trns{};
  ret = spng_get_trns(ctx->get(), &trns);
  if (ret != 0 && ret != SPNG_ECHUNKAVAIL) {
    return detail::spngError("PNG decode", ret);
  }
  const bool hasTrns = ret == 0;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED && !hasPlte) {
    return decodeError("no palette");
  }
  h.f = makeFormat(ihdr, hasPlte ? &plte : nullptr, hasTrns ? &trns : nullptr);
  return h;
}

// The passes of an image (seven for Adam7, one otherwise) and the length of
// their inflated data, each row with its filter byte.
struct passPlan {
  std::vector<pass> passes;
  size_t expected = 0;
  size_t widestRow = 0;
};

passPlan planPasses(const spng_ihdr& ihdr, const format& f) {
  passPlan plan;
  auto addPass = [&](uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
    pass p;
    p.x0 = x0;
    p.y0 = y0;
    p.dx = dx;
    p.dy = dy;
    p.width = ihdr.width > x0 ? (ihdr.width - x0 + dx - 1) / dx : 0;
    p.height = ihdr.height > y0 ? (ihdr.height - y0 + dy - 1) / dy : 0;
    if (p.width == 0 || p.height == 0) return;
    p.rowBytes =
        static_cast<size_t>((uint64_t{p.width} * f.channels * f.depth + 7) / 8);
    p.offset = plan.expected;
    plan.expected += p.height * (p.rowBytes + 1);
    plan.widestRow = std::max(plan.widestRow, p.rowBytes);
    plan.passes.push_back(p);
  };
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    for (int i = 0; i < 7; ++i) {
      addPass(adam7X0[i], adam7Y0[i], adam7Dx[i], adam7Dy[i]);
    }
  } else {
    addPass(0, 0, 1, 1);
  }
  return plan;
}

}  // namespace

struct Thumbnailer::state {
  unsigned threads = 1;
  std::unique_ptr<libdeflate_decompressor,
                  common::CallRelease<libdeflate_free_decompressor>>
      inflater;
  growBuffer joined;           // the IDAT chunks' data back to back
  growBuffer raw;              // the inflated image data, unfiltered in place
  std::vector<uint8_t> zeros;  // the row above the first
  std::vector<uint8_t> full;   // the pixels of an interlaced image
  std::vector<uint8_t> passRow;
  detail::resampleBuffers buffers;

  // Inflates the image data of run into raw: expected bytes, then rowSlack
  // zero bytes.
  error::Result<uint8_t*> inflate(const uint8_t* png, const idatRun& run,
                                  size_t expected);
  // Undoes each row's filter in place.
  error::Result<void> unfilter(uint8_t* data, const passPlan& plan,
                               unsigned bpp);
  // The resampler's source rows. An interlaced image is put together whole
  // first; the rows of any other are read from data as they are wanted.
  detail::rowReader rowsOf(const header& h, const passPlan& plan,
                           const uint8_t* data);
};

Thumbnailer::Thumbnailer(unsigned threads) : s_(std::make_unique<state>()) {
  s_->threads = threads == 0 ? 1 : threads;
}

Thumbnailer::~Thumbnailer() = default;

error::Result<uint8_t*> Thumbnailer::state::inflate(const uint8_t* png,
                                                    const idatRun& run,
                                                    size_t expected) {
  const uint8_t* in = nullptr;
  size_t inLen = run.bytes;
  if (run.chunks.size() == 1) {
    in = png + run.chunks[0].first;
  } else {
    if (!joined.reserve(inLen)) return decodeError("out of memory");
    size_t at = 0;
    for (const auto& [offset, len] : run.chunks) {
      std::memcpy(joined.data.get() + at, png + offset, len);
      at += len;
    }
    in = joined.data.get();
  }
  if (!raw.reserve(expected + rowSlack)) return decodeError("out of memory");
  if (!inflater) {
    inflater.reset(libdeflate_alloc_decompressor());
    if (!inflater) return decodeError("out of memory");
  }
  uint8_t* out = raw.data.get();
  size_t used = 0;
  switch (libdeflate_zlib_decompress_ex(inflater.get(), in, inLen, out,
                                        expected, &used, nullptr)) {
    case LIBDEFLATE_SUCCESS:
      break;
    case LIBDEFLATE_SHORT_OUTPUT:
      return decodeError("image data ends early");
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return decodeError("more image data than the image holds");
    default:
      return decodeError("damaged image data");
  }
  std::memset(out + expected, 0, rowSlack);
  return out;
}

error::Result<void> Thumbnailer::state::unfilter(uint8_t* data,
                                                 const passPlan& plan,
                                                 unsigned bpp) {
  if (zeros.size() < plan.widestRow + rowSlack) {
    zeros.assign(plan.widestRow + rowSlack, 0);
  }
  for (const pass& p : plan.passes) {
    const uint8_t* prev = zeros.data();
    for (uint32_t r = 0; r < p.height; ++r) {
      uint8_t* line = data + p.offset + r * (p.rowBytes + 1);
      if (line[0] > 4) return decodeError("invalid filter type");
      detail::unfilterRow(line[0], line + 1, prev, p.rowBytes, bpp);
      prev = line + 1;
    }
  }
  return error::Ok();
}

detail::rowReader Thumbnailer::state::rowsOf(const header& h,
                                             const passPlan& plan,
                                             const uint8_t* data) {
  const spng_ihdr& ihdr = h.ihdr;
  const format& f = h.f;
  const unsigned C = detail::channelsOf(f.kind);
  detail::rowReader rows;
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    // Interlaced rows arrive out of order: this image is put together whole.
    full.resize(size_t{ihdr.width} * ihdr.height * C);
    passRow.resize(size_t{ihdr.width} * 4);
    for (const pass& p : plan.passes) {
      for (uint32_t r = 0; r < p.height; ++r) {
        convertRow(f, data + p.offset + r * (p.rowBytes + 1) + 1, p.width,
                   passRow.data());
        uint8_t* dst =
            full.data() + (size_t{p.y0 + r * p.dy} * ihdr.width + p.x0) * C;
        for (uint32_t i = 0; i < p.width; ++i) {
          std::memcpy(dst + size_t{i} * p.dx * C, passRow.data() + i * C, C);
        }
      }
    }
    const uint8_t* whole = full.data();
    const size_t stride = size_t{ihdr.width} * C;
    rows = [whole, stride](uint32_t y, uint8_t*) { return whole + y * stride; };
  } else {
    const uint8_t* first = data + 1;
    const size_t stride = plan.passes[0].rowBytes + 1;
    const uint32_t width = ihdr.width;
    const format* fp = &f;
    rows = [first, stride, width, fp](uint32_t y,
                                      uint8_t* scratch) -> const uint8_t* {
      const uint8_t* row = first + y * stride;
      if (fp->copyFree) return row;
      convertRow(*fp, row, width, scratch);
      return scratch;
    };
  }
  return rows;
}

error::Result<Rgba8> Thumbnailer::fit(std::string_view png, Size box,
                                      uint64_t maxPixels) {
  state& s = *s_;
  auto h = readHeader(png, maxPixels);
  if (!h.ok()) return h.error();
  const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());
  auto run = findImageData(bytes, png.size());
  if (!run.ok()) return run.error();
  const passPlan plan = planPasses(h->ihdr, h->f);
  auto raw = s.inflate(bytes, *run, plan.expected);
  if (!raw.ok()) return raw.error();
  if (auto unfiltered = s.unfilter(*raw, plan, h->f.bpp); !unfiltered.ok()) {
    return unfiltered.error();
  }
  detail::rowReader rows = s.rowsOf(*h, plan, *raw);
  const Size size{h->ihdr.width, h->ihdr.height};
  Rgba8 out;
  detail::resampleRows(size.width, size.height, h->f.kind, rows,
                       FitInside(size, box), s.threads, s.buffers, out);
  return out;
}

Size FitInside(Size image, Size box) {
  if (image.width <= box.width && image.height <= box.height) return image;
  const double r = static_cast<double>(image.width) / image.height;
  const double boxRatio = static_cast<double>(box.width) / box.height;
  Size out;
  if (r > boxRatio) {
    out.width = box.width;
    out.height = static_cast<uint32_t>(box.width / r);
  } else {
    out.height = box.height;
    out.width = static_cast<uint32_t>(box.height * r);
  }
  out.width = std::max<uint32_t>(out.width, 1);
  out.height = std::max<uint32_t>(out.height, 1);
  return out;
}

}  // namespace platform::image
