#pragma once

#include "platform/error/error.hpp"
#include "platform/image/image.hpp"

#include <string>

namespace platform::image {

// Encodes img as a baseline JFIF JPEG of three Y'CbCr components with 4:2:0
// subsampling, the standard quantisation tables scaled for `quality` (1 to
// 100), the accurate integer DCT and the standard Huffman tables. Colour is
// premultiplied by alpha first, so transparent areas come out black. Fails
// with "JPEG encode: <reason>" (for example a side above 65500 pixels).
error::Result<std::string> EncodeJpeg(const Rgba8& img, int quality);

}  // namespace platform::image
