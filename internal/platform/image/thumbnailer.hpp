#pragma once

#include "platform/error/error.hpp"
#include "platform/image/image.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform::image {

// The size of an image of size `image` scaled down to fit inside `box` with
// its aspect ratio kept: unchanged when it already fits (never enlarged);
// otherwise the side that overflows more becomes the box's side and the
// other is scaled by the aspect ratio, truncated toward zero, at least 1.
Size FitInside(Size image, Size box);

// Makes thumbnails of PNGs. fit(png, box) decodes a PNG of any standard
// colour type, bit depth and interlacing to 8-bit RGBA (a tRNS chunk becomes
// alpha, 16-bit samples keep their high byte, no gamma correction) and
// resamples it to FitInside(size, box) with a separable Lanczos kernel
// (a = 3) stretched by the reduction factor: rows first, then columns, a
// pass whose size does not change skipped, colour weighted by alpha, every
// pass rounded to 8 bits. An image that already fits comes back as decoded.
// Weights and sums are integers, so the bytes are the same on every CPU,
// compiler and build flag, and for every value of `threads`. The image data
// is inflated with libdeflate, and a non-interlaced image goes from its PNG
// rows straight into the resampler, so that no full-size RGBA copy is made.
// Its buffers are kept from one call to the next. One caller at a time; only
// the resampler uses threads.
//
// fit fails with "PNG decode: <reason>" on a damaged or unsupported PNG (the
// header and chunk checks are libspng's), on an image of more than maxPixels
// pixels, and on damage anywhere in the image data, the last chunk's CRC, an
// Adler-32 after the last row and image data longer than the image
// included. The tests hold every byte and every failure to a straightforward
// decode and resampler of their own.
class Thumbnailer {
 public:
  explicit Thumbnailer(unsigned threads = 1);
  ~Thumbnailer();
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  error::Result<Rgba8> fit(std::string_view png, Size box,
                           uint64_t maxPixels = MaxDecodePixels);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace platform::image
