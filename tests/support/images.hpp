#pragma once

#include "platform/image/reference/png_encode.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// What MakePng draws and how it stores it.
struct PngOptions {
  platform::image::reference::PngColour colour =
      platform::image::reference::PngColour::Rgb;
  // 1, 2, 4, 8 or 16, as the colour type allows.
  int bitDepth = 8;
  bool interlaced = false;
  // Per-pixel noise (hard to compress) instead of a portrait.
  bool noise = false;
  // With an alpha channel, a palette or a tRNS colour: the background around
  // the portrait is fully transparent, and its hidden colour is garbage.
  bool transparentBackground = false;
};

// A deterministic PNG of w x h pixels: a simple head-and-shoulders portrait
// whose colours follow the seed, or noise. Throws std::runtime_error when
// the options make no valid PNG.
std::string MakePng(int w, int h, const PngOptions& options = {},
                    uint32_t seed = 1);

// One PNG chunk: length, type, data and CRC.
std::string PngChunk(std::string_view type, std::string_view data);

// png with a private ancillary chunk inserted before IEND so that the file
// is exactly `total` bytes long (at least png.size() + 12). Decoders skip
// the chunk, so the image is unchanged.
std::string PadPng(const std::string& png, size_t total);

// A PNG whose header declares w x h RGBA pixels while its image data is a
// few bytes: the shape of a decompression bomb.
std::string BombPng(uint32_t w, uint32_t h);

// png with one byte of its first IDAT chunk's compressed data changed and
// the chunk's CRC fixed again, so that only decompression notices.
std::string DamageImageData(const std::string& png);

}  // namespace support
