#include "platform/image/png_header.hpp"

#include <spng.h>

#include <string>

namespace platform::image {
namespace {

// Per-side bound handed to libspng; the pixel count is bounded separately.
constexpr uint32_t maxSide = 1u << 24;
// Bounds for chunk data that libspng keeps or inflates (text, ICC profiles):
// one chunk, and all of them together.
constexpr size_t maxChunkBytes = size_t{16} << 20;
constexpr size_t maxChunkCache = size_t{64} << 20;

}  // namespace

namespace detail {

error::Error spngError(const char* what, int ret) {
  return error::Error(std::string(what) + ": " + spng_strerror(ret));
}

error::Result<SpngPtr> openDecoder(std::string_view png, const char* what) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return error::Error(std::string(what) + ": out of memory");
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

error::Error tooManyPixels(uint32_t width, uint32_t height,
                           uint64_t maxPixels) {
  return error::Error("PNG decode: image of " + std::to_string(width) + "x" +
                      std::to_string(height) + " pixels exceeds the limit of " +
                      std::to_string(maxPixels));
}

}  // namespace detail

using detail::openDecoder;
using detail::spngError;

error::Result<Size> ReadPngSize(std::string_view png) {
  auto ctx = openDecoder(png, "PNG header");
  if (!ctx.ok()) return ctx.error();
  spng_ihdr ihdr{};
  // Reads the signature and the header chunk only.
  if (int ret = spng_get_ihdr(ctx->get(), &ihdr); ret != 0) {
    return spngError("PNG header", ret);
  }
  return Size{ihdr.width, ihdr.height};
}

}  // namespace platform::image
