#pragma once

// A PNG writer for test material; the shipped commands do not link it.

#include "platform/error/error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::image::reference {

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
error::Result<std::string> EncodePng(const PngImage& img);

}  // namespace platform::image::reference
