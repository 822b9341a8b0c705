#pragma once

// The straightforward PNG decode through libspng, for holding the fast
// thumbnail path against in tests; the shipped commands do not link it.

#include "platform/error/error.hpp"
#include "platform/image/image.hpp"

#include <cstdint>
#include <string_view>

namespace platform::image::reference {

// Decodes a whole PNG of any standard colour type, bit depth and interlacing
// to 8-bit RGBA: a tRNS chunk becomes alpha, 16-bit samples keep their high
// byte, no gamma correction is applied. Refuses, before allocating anything
// for the pixels, an image of more than maxPixels pixels. Fails with
// "PNG decode: <reason>"; damaged image data (checksums, truncation, bad
// compressed data) fails.
error::Result<Rgba8> DecodePng(std::string_view png,
                               uint64_t maxPixels = MaxDecodePixels);

}  // namespace platform::image::reference
