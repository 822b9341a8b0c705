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

// Makes thumbnails of PNGs: fit(png, box) gives exactly the bytes of
// reference::ResizeLanczos3(reference::DecodePng(png), FitInside(size, box)),
// or of the decoded
// image itself when it already fits, for every value of `threads`. It
// gets there faster: the image data is inflated with libdeflate, and a
// non-interlaced image goes from its PNG rows straight into the resampler,
// so that no full-size RGBA copy is made. Its buffers are kept from one call
// to the next. One caller at a time; only the resampler uses threads.
//
// fit fails with "PNG decode: <reason>" wherever reference::DecodePng fails
// (the same header and chunk checks, done by libspng, and the same pixel
// limit), and also on damage that the reference decode stops reading before: a
// wrong CRC of the last image-data chunk, a wrong Adler-32 in a chunk after the
// last row, and image data longer than the image.
class Thumbnailer {
 public:
  explicit Thumbnailer(unsigned threads = 1);
  ~Thumbnailer();
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  Result<Rgba8> fit(std::string_view png, Size box,
                    uint64_t maxPixels = MaxDecodePixels);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace platform::image
