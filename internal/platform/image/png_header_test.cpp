/*
 * Encodes small images in memory and checks that ReadPngSize gets the size from the signature and
 * header chunk alone. The refusal test damages or shortens one valid PNG in several ways, and
 * expects a failure whose message starts with the prefix that ReadPngSize hands to openDecoder and
 * spngError.
 */
#include "platform/image/png_header.hpp"

#include "platform/image/jpeg_encoder.hpp"
#include "platform/image/reference/png_encode.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::image {
namespace {

using reference::PngColour;
using reference::PngImage;
using reference::PngRowBytes;
using support::MustEncodePng;
using support::Noise;

// Both sides exceed 255, so a size read from the low byte of a field alone would not match.
TEST(ReadPngSize, ReadsTheHeaderOnly) {
  PngImage img;
  img.width = 300;
  img.height = 257;
  img.colour = PngColour::Gray;
  img.samples.assign(PngRowBytes(img) * img.height, '\x40');
  std::string png = MustEncodePng(img);
  auto size = ReadPngSize(png);
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, (Size{300, 257}));

  // Everything after the header chunk is neither needed nor checked.
  auto headerOnly = ReadPngSize(png.substr(0, 8 + 25));
  // The 33 bytes are the signature (8) and the header chunk: length 4, type 4, data 13, checksum
  // 4.
  ASSERT_TRUE(headerOnly.ok()) << headerOnly.error().message();
  EXPECT_EQ(*headerOnly, (Size{300, 257}));
}

TEST(ReadPngSize, RefusesWhatIsNoPngHeader) {
  std::string png;
  {
    PngImage img;
    img.width = img.height = 4;
    img.samples.assign(PngRowBytes(img) * img.height, '\0');
    png = MustEncodePng(img);
  }
  std::string badCrc = png;
  badCrc[8 + 8 + 4] ^= 1;
  auto jpeg = EncodeJpeg(Noise(16, 16, 1, false), 78);
  ASSERT_TRUE(jpeg.ok());  // inside the header chunk's data
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"jpeg", jpeg.ok() ? *jpeg : std::string()},
      {"signature only", png.substr(0, 8)},
      {"cut header", png.substr(0, 20)},
      {"header checksum", badCrc},
  };
  // The cut header ends at byte 20, just after the width.
  for (const auto& c : cases) {
    auto size = ReadPngSize(c.bytes);
    EXPECT_FALSE(size.ok()) << c.name;
    if (!size.ok()) {
      EXPECT_EQ(size.error().message().rfind("PNG header: ", 0), 0u) << c.name;
    }
  }
}

}  // namespace
}  // namespace platform::image
