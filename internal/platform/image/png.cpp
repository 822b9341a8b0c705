/*
 * Turns PNG bytes into RGBA pixels and raw sample rows into PNG, both through libspng. Each
 * decoding call starts in openDecoder, which sets the limits before libspng parses a byte, and
 * then reads the header; only the full decode goes on to check the pixel count, size its buffer
 * and inflate. libspng's integer codes become errors in spngError, prefixed with the operation
 * that failed. No state outlives a call, as each makes its own context.
 */
#include "platform/image/image.hpp"
#include "platform/image/spng_reader.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::image {
namespace {

// A unique_ptr<void> has no usable default deleter, and libspng's encoded buffer comes from
// malloc, so it has to go back through free.
struct freeMalloced {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Per-side bound handed to libspng; the pixel count is bounded separately.
constexpr uint32_t maxSide = 1u << 24;
// Bounds for chunk data that libspng keeps or inflates (text, ICC profiles):
// one chunk, and all of them together.
constexpr size_t maxChunkBytes = size_t{16} << 20;
constexpr size_t maxChunkCache = size_t{64} << 20;

}  // namespace

namespace detail {

Error spngError(const char* what, int ret) {
  return Error(std::string(what) + ": " + spng_strerror(ret));
}

// The context keeps a pointer into png without copying it, so the bytes must stay alive until the
// last call on the context. Each step runs only while ret is 0, so the first failure is the one
// reported.
Result<SpngPtr> openDecoder(std::string_view png, const char* what) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return Error(std::string(what) + ": out of memory");
  int ret = spng_set_image_limits(ctx.get(), maxSide, maxSide);
  if (ret == 0) {
    ret = spng_set_chunk_limits(ctx.get(), maxChunkBytes, maxChunkCache);
  }
  if (ret == 0) {
    // libspng only reads from the buffer; its parameter is not const.
    ret = spng_set_png_buffer(ctx.get(), const_cast<char*>(png.data()),
                              png.size());
  }
  if (ret != 0) return spngError(what, ret);
  return ctx;
}

Error tooManyPixels(uint32_t width, uint32_t height, uint64_t maxPixels) {
  return Error("PNG decode: image of " + std::to_string(width) + "x" +
               std::to_string(height) + " pixels exceeds the limit of " +
               std::to_string(maxPixels));
}

}  // namespace detail

using detail::openDecoder;
using detail::spngError;
using detail::SpngPtr;

Result<Size> ReadPngSize(std::string_view png) {
  auto ctx = openDecoder(png, "PNG header");
  if (!ctx.ok()) return ctx.error();
  spng_ihdr ihdr{};
  // Reads the signature and the header chunk only.
  if (int ret = spng_get_ihdr(ctx->get(), &ihdr); ret != 0) {
    return spngError("PNG header", ret);
  }
  return Size{ihdr.width, ihdr.height};
}

Result<Rgba8> DecodePng(std::string_view png, uint64_t maxPixels) {
  auto ctx = openDecoder(png, "PNG decode");
  if (!ctx.ok()) return ctx.error();
  spng_ihdr ihdr{};
  if (int ret = spng_get_ihdr(ctx->get(), &ihdr); ret != 0) {
    return spngError("PNG decode", ret);
  }
  // Checked before any pixel memory is reserved. The product is taken in 64 bits: 65536 x 65536
  // would wrap to 0 in 32 bits and pass. An image of exactly maxPixels is accepted.
  if (uint64_t{ihdr.width} * ihdr.height > maxPixels) {
    return detail::tooManyPixels(ihdr.width, ihdr.height, maxPixels);
  }
  size_t len = 0;
  if (int ret = spng_decoded_image_size(ctx->get(), SPNG_FMT_RGBA8, &len);
      ret != 0) {
    return spngError("PNG decode", ret);
  }
  Rgba8 img;
  img.width = ihdr.width;
  img.height = ihdr.height;
  // Code that walks the pixels, such as the resampler, finds them by width and height alone, so
  // the buffer must be exactly four bytes per pixel.
  if (len != size_t{img.width} * img.height * 4) {
    return Error("PNG decode: unexpected decoded size");
  }
  img.pixels.resize(len);
  // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; without it such images would come out opaque.
  if (int ret = spng_decode_image(ctx->get(), img.pixels.data(), len,
                                  SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      ret != 0) {
    return spngError("PNG decode", ret);
  }
  return img;
}

size_t PngRowBytes(const PngImage& img) {
  int channels = 1;
  switch (img.colour) {
    case PngColour::Gray:
    case PngColour::Palette:
      channels = 1;
      break;
    case PngColour::GrayAlpha:
      channels = 2;
      break;
    case PngColour::Rgb:
      channels = 3;
      break;
    case PngColour::Rgba:
      channels = 4;
      break;
  }
  // PNG rows end on a whole byte, so the bit count rounds up: 9 one-bit gray pixels give (9 + 7) /
  // 8 = 2 bytes.
  uint64_t bits = uint64_t{img.width} * channels * img.bitDepth;
  return static_cast<size_t>((bits + 7) / 8);
}

Result<std::string> EncodePng(const PngImage& img) {
  if (img.samples.size() != PngRowBytes(img) * img.height) {
    return Error("PNG encode: sample data does not match the image size");
  }
  SpngPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Error("PNG encode: out of memory");
  int ret = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Fast rather than small: the output is test material.
  if (ret == 0) ret = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = img.width;
  ihdr.height = img.height;
  ihdr.bit_depth = img.bitDepth;
  // Cast without a table, so the PngColour values must equal PNG's own colour type numbers.
  ihdr.color_type = static_cast<uint8_t>(img.colour);
  ihdr.interlace_method =
      img.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  if (ret == 0) ret = spng_set_ihdr(ctx.get(), &ihdr);
  if (ret == 0 && !img.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(img.palette.size());
    for (size_t i = 0; i < img.palette.size() && i < 256; ++i) {
      plte.entries[i].red = img.palette[i][0];
      plte.entries[i].green = img.palette[i][1];
      plte.entries[i].blue = img.palette[i][2];
      plte.entries[i].alpha = 255;
    }
    ret = spng_set_plte(ctx.get(), &plte);
  }
  if (ret == 0 && (!img.paletteAlpha.empty() || img.transparentColour)) {
    spng_trns trns{};
    if (img.transparentColour) {
      // One array serves both kinds of image: gray takes the first component, RGB all three.
      trns.gray = (*img.transparentColour)[0];
      trns.red = (*img.transparentColour)[0];
      trns.green = (*img.transparentColour)[1];
      trns.blue = (*img.transparentColour)[2];
    }
    trns.n_type3_entries = static_cast<uint32_t>(img.paletteAlpha.size());
    for (size_t i = 0; i < img.paletteAlpha.size() && i < 256; ++i) {
      trns.type3_alpha[i] = img.paletteAlpha[i];
    }
    ret = spng_set_trns(ctx.get(), &trns);
  }
  if (ret == 0) {
    ret = spng_encode_image(ctx.get(), img.samples.data(), img.samples.size(),
                            SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
  }
  if (ret != 0) return spngError("PNG encode", ret);
  size_t len = 0;
  // Ownership of the buffer passes to this function; on null, ret holds the reason.
  std::unique_ptr<void, freeMalloced> buf(
      spng_get_png_buffer(ctx.get(), &len, &ret));
  if (!buf) return spngError("PNG encode", ret);
  return std::string(static_cast<const char*>(buf.get()), len);
}

}  // namespace platform::image
