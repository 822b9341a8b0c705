/*
 * Writes a PngImage as a PNG in memory through libspng. EncodePng checks the sample length against
 * PngRowBytes, then sets options, header, palette and transparency before encoding everything in
 * one call. The status ret runs through these steps: once it is non-zero the later ones are
 * skipped, so the first failure is the one reported.
 */
#include "platform/image/reference/png_encode.hpp"

#include "platform/image/png_header.hpp"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::image::reference {
namespace {

// libspng hands its finished buffer to the caller as malloc memory, which must go back through
// free, not delete.
struct freeMalloced {
  void operator()(void* p) const noexcept { std::free(p); }
};

}  // namespace

using detail::spngError;
using detail::SpngPtr;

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
  // Adding 7 rounds up to whole bytes: five 2-bit gray pixels take 10 bits, hence 2 bytes.
  uint64_t bits = uint64_t{img.width} * channels * img.bitDepth;
  return static_cast<size_t>((bits + 7) / 8);
}

error::Result<std::string> EncodePng(const PngImage& img) {
  if (img.samples.size() != PngRowBytes(img) * img.height) {
    return error::Error(
        "PNG encode: sample data does not match the image size");
  }
  SpngPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return error::Error("PNG encode: out of memory");
  int ret = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Fast rather than small: the output is test material.
  if (ret == 0) ret = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_ihdr ihdr{};
  ihdr.width = img.width;
  ihdr.height = img.height;
  ihdr.bit_depth = img.bitDepth;
  ihdr.color_type = static_cast<uint8_t>(img.colour);
  ihdr.interlace_method =
      img.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  if (ret == 0) ret = spng_set_ihdr(ctx.get(), &ihdr);
  if (ret == 0 && !img.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(img.palette.size());
    // The bound keeps writes within the struct's 256 entries, while n_entries carries the full
    // count for libspng to judge.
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
      // The first element fills both gray and red; libspng picks the fields by colour type, so the
      // header must be set before this.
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
  // buf owns the encoded bytes until they are copied into the returned string; on failure ret
  // receives the reason.
  std::unique_ptr<void, freeMalloced> buf(
      spng_get_png_buffer(ctx.get(), &len, &ret));
  if (!buf) return spngError("PNG encode", ret);
  return std::string(static_cast<const char*>(buf.get()), len);
}

}  // namespace platform::image::reference
