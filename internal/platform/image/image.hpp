#pragma once

#include "platform/error/error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The largest image DecodePng expands by default. A few kilobytes of
// compressed data can declare gigapixels; at this bound the decoded RGBA
// buffer stays at 256 MB.
inline constexpr uint64_t MaxDecodePixels = 64'000'000;

// Reads only the PNG signature and the header chunk. Fails with
// "PNG header: <reason>" when either is missing or malformed.
Result<Size> ReadPngSize(std::string_view png);

// Decodes a whole PNG of any standard colour type, bit depth and interlacing
// to 8-bit RGBA: a tRNS chunk becomes alpha, 16-bit samples keep their high
// byte, no gamma correction is applied. Refuses, before allocating anything
// for the pixels, an image of more than maxPixels pixels. Fails with
// "PNG decode: <reason>"; damaged image data (checksums, truncation, bad
// compressed data) fails.
Result<Rgba8> DecodePng(std::string_view png,
                        uint64_t maxPixels = MaxDecodePixels);

// The size of an image of size `image` scaled down to fit inside `box` with
// its aspect ratio kept: unchanged when it already fits (never enlarged);
// otherwise the side that overflows more becomes the box's side and the
// other is scaled by the aspect ratio, truncated toward zero, at least 1.
Size FitInside(Size image, Size box);

// Resamples src to `to` with a separable Lanczos kernel (a = 3), stretched
// by the reduction factor when shrinking: rows first, then columns, and a
// pass whose size does not change is skipped. Colour is weighted by alpha,
// so fully transparent pixels lend no colour; every pass rounds to 8 bits.
//
// Weights and sums are integers, so the bytes are the same on every CPU,
// compiler and build flag, and for every value of `threads` (the number of
// threads the rows are split over; 0 counts as 1).
Rgba8 ResizeLanczos3(const Rgba8& src, Size to, unsigned threads = 1);

// Makes thumbnails of PNGs: fit(png, box) gives exactly the bytes of
// ResizeLanczos3(DecodePng(png), FitInside(size, box)), or of the decoded
// image itself when it already fits, for every value of `threads`. It
// gets there faster: the image data is inflated with libdeflate, and a
// non-interlaced image goes from its PNG rows straight into the resampler,
// so that no full-size RGBA copy is made. Its buffers are kept from one call
// to the next. One caller at a time; only the resampler uses threads.
//
// fit fails with "PNG decode: <reason>" wherever DecodePng fails (the same
// header and chunk checks, done by libspng, and the same pixel limit), and
// also on damage that DecodePng stops reading before: a wrong CRC of the
// last image-data chunk, a wrong Adler-32 in a chunk after the last row,
// and image data longer than the image.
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

// Encodes img as a baseline JFIF JPEG of three Y'CbCr components with 4:2:0
// subsampling, the standard quantisation tables scaled for `quality` (1 to
// 100), the accurate integer DCT and the standard Huffman tables. Colour is
// premultiplied by alpha first, so transparent areas come out black. Fails
// with "JPEG encode: <reason>" (for example a side above 65500 pixels).
Result<std::string> EncodeJpeg(const Rgba8& img, int quality);

// PNG colour types, with their values in the header chunk.
enum class PngColour : uint8_t {
  Gray = 0,
  Rgb = 2,
  Palette = 3,
  GrayAlpha = 4,
  Rgba = 6,
};

// Raw image data in a PNG's own layout, for writing test material.
struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PngColour colour = PngColour::Rgb;
  uint8_t bitDepth = 8;
  bool interlaced = false;
  // Rows top to bottom without filter bytes: samples big-endian when 16-bit,
  // packed high bits first when below 8 bits, each row padded to a byte.
  std::string samples;
  std::vector<std::array<uint8_t, 3>> palette;
  // tRNS: the alpha of the first palette entries, or the one fully
  // transparent gray value (first element) or RGB colour.
  std::vector<uint8_t> paletteAlpha;
  std::optional<std::array<uint16_t, 3>> transparentColour;
};

// The bytes one row of img takes in PngImage::samples.
size_t PngRowBytes(const PngImage& img);

// Writes img as a PNG. Fails with "PNG encode: <reason>".
Result<std::string> EncodePng(const PngImage& img);

}  // namespace platform::image
