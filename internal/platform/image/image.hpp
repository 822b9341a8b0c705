#pragma once

// The pixel types both image paths share. The production path makes
// thumbnails: png_header.hpp (the header read), thumbnailer.hpp (decode and
// fit) and jpeg_encoder.hpp. reference/ holds the straightforward decode,
// resampler and PNG encoder that only the tests and the fuzzer link, to hold
// the fast path against.

#include <cstdint>
#include <vector>

namespace platform::image {

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// An image of 8-bit samples in R, G, B, A order, row after row, top row
// first, alpha not premultiplied. pixels holds width * height * 4 bytes.
struct Rgba8 {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  Size size() const { return {width, height}; }
};

// The largest image Thumbnailer::fit and the reference decode expand by
// default. A few kilobytes of
// compressed data can declare gigapixels; at this bound the decoded RGBA
// buffer stays at 256 MB.
inline constexpr uint64_t MaxDecodePixels = 64'000'000;

}  // namespace platform::image
