/*
 * Decodes a PNG held in memory by asking libspng in turn for the header, the output size and the
 * pixels, so that the pixel limit is checked before the output buffer is sized.
 */
#include "platform/image/reference/png_decode.hpp"

#include "platform/image/png_header.hpp"

#include <spng.h>

namespace platform::image::reference {

using detail::openDecoder;
using detail::spngError;

error::Result<Rgba8> DecodePng(std::string_view png, uint64_t maxPixels) {
  auto ctx = openDecoder(png, "PNG decode");
  if (!ctx.ok()) return ctx.error();
  spng_ihdr ihdr{};
  if (int ret = spng_get_ihdr(ctx->get(), &ihdr); ret != 0) {
    return spngError("PNG decode", ret);
  }
  // Widening the width first keeps the product from wrapping at 32 bits; an image of exactly
  // maxPixels passes.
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
  if (len != size_t{img.width} * img.height * 4) {
    return error::Error("PNG decode: unexpected decoded size");
  }
  img.pixels.resize(len);
  if (int ret = spng_decode_image(ctx->get(), img.pixels.data(), len,
                                  SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      ret != 0) {
    return spngError("PNG decode", ret);
  }
  return img;
}

}  // namespace platform::image::reference
