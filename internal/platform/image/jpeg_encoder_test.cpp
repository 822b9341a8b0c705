/*
 * Encodes small images with EncodeJpeg and checks the result by reading it back with libjpeg.
 * inspectJpeg owns the decoder and its error state and has readJpeg fill a jpegFacts, while
 * frameMarkers walks the raw segments for what the decoder does not report. The tests cover the
 * format choices, the blackening of transparent pixels and the failure paths.
 */
#include "platform/image/jpeg_encoder.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::image {
namespace {

using support::Noise;

// The header facts of a JPEG as libjpeg reads them.
struct jpegFacts {
  // The other fields may be only partly filled while this is false.
  bool ok = false;
  int components = 0;
  J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
  bool progressive = false;
  bool arithmetic = false;
  // Indexed by component, then horizontal factor at 0 and vertical at 1.
  int sampling[3][2] = {};
  // In natural row order, as libjpeg stores quantval, not in the file's zigzag order.
  unsigned quant[2][64] = {};
  bool jfif = false;
  std::vector<uint8_t> rgb;  // decoded pixels
  unsigned width = 0, height = 0;
};

// pub must stay the first member: libjpeg hands back a pointer to it, which decodeErrorExit casts
// to the whole struct to reach jump.
struct decodeError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the test process. It lands in readJpeg's
// setjmp, so it may only run while that call is active.
extern "C" void decodeErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<decodeError*>(cinfo->err)->jump, 1);
}

// Returns false on a fatal libjpeg error or a missing quantisation table. The caller owns d and
// must destroy it either way. The pixel vector lives in the caller's f, so a jump skips no
// destructor here.
bool readJpeg(const std::string& bytes, jpeg_decompress_struct* d,
              decodeError* err, jpegFacts* f) {
  d->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = decodeErrorExit;
  // Must be set before the first library call that can fail; a later error returns here a second
  // time with 1.
  if (setjmp(err->jump) != 0) return false;
  jpeg_create_decompress(d);
  jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(bytes.data()),
               bytes.size());
  jpeg_read_header(d, TRUE);
  f->components = d->num_components;
  f->colourSpace = d->jpeg_color_space;
  f->progressive = d->progressive_mode;
  f->arithmetic = d->arith_code;
  f->jfif = d->saw_JFIF_marker;
  for (int i = 0; i < d->num_components && i < 3; ++i) {
    f->sampling[i][0] = d->comp_info[i].h_samp_factor;
    f->sampling[i][1] = d->comp_info[i].v_samp_factor;
  }
  for (int t = 0; t < 2; ++t) {
    if (d->quant_tbl_ptrs[t] == nullptr) return false;
    for (int i = 0; i < 64; ++i)
      f->quant[t][i] = d->quant_tbl_ptrs[t]->quantval[i];
  }
  d->out_color_space = JCS_RGB;
  jpeg_start_decompress(d);
  f->width = d->output_width;
  f->height = d->output_height;
  f->rgb.resize(size_t{f->width} * f->height * 3);
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = f->rgb.data() + size_t{d->output_scanline} * f->width * 3;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

jpegFacts inspectJpeg(const std::string& bytes) {
  jpegFacts f;
  // Zeroed so that jpeg_destroy_decompress can run even if creating the decoder failed.
  jpeg_decompress_struct d{};
  decodeError err{};
  f.ok = readJpeg(bytes, &d, &err, &f);
  jpeg_destroy_decompress(&d);
  return f;
}

// The frame markers between SOI and the first scan.
std::vector<int> frameMarkers(const std::string& jpeg) {
  std::vector<int> markers;
  // Skips the two bytes of SOI, which has no length field.
  size_t i = 2;
  while (i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xff) {
    const int m = uint8_t(jpeg[i + 1]);
    markers.push_back(m);
    // Entropy-coded data follows the scan header, so segment lengths no longer lead from marker to
    // marker.
    if (m == 0xda) break;
    // The big-endian length counts its own two bytes but not the marker's: a length of 16 moves i
    // by 18.
    i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
  }
  return markers;
}

TEST(EncodeJpeg, WritesBaseline420WithStandardTablesAt44Percent) {
  const unsigned luminance[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  const unsigned chrominance[64] = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // libjpeg turns a quality of 50 or more into a scale of 200 - 2 * quality, so 78 gives 44
  // percent.
  auto jpeg = EncodeJpeg(Noise(256, 192, 5, true), 78);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  const jpegFacts f = inspectJpeg(*jpeg);
  ASSERT_TRUE(f.ok);
  EXPECT_TRUE(f.jfif);
  EXPECT_EQ(f.components, 3);
  EXPECT_EQ(f.colourSpace, JCS_YCbCr);
  EXPECT_FALSE(f.progressive);
  EXPECT_FALSE(f.arithmetic);
  EXPECT_EQ(f.sampling[0][0], 2);
  EXPECT_EQ(f.sampling[0][1], 2);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(f.sampling[c][0], 1);
    EXPECT_EQ(f.sampling[c][1], 1);
  }
  // The first luminance entry becomes (16 * 44 + 50) / 100 = 7, and a chrominance 99 becomes 44.
  // No entry here reaches the clamp's bounds.
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(f.quant[0][i],
              std::clamp((luminance[i] * 44 + 50) / 100, 1u, 255u))
        << i;
    EXPECT_EQ(f.quant[1][i],
              std::clamp((chrominance[i] * 44 + 50) / 100, 1u, 255u))
        << i;
  }
  // SOF0 is the baseline frame; no other frame type may appear.
  const std::vector<int> markers = frameMarkers(*jpeg);
  EXPECT_NE(std::find(markers.begin(), markers.end(), 0xc0), markers.end());
  // 0xc4, 0xc8 and 0xcc lie in the same range but do not start a frame.
  for (int m : markers) {
    EXPECT_FALSE(m >= 0xc1 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc)
        << std::hex << m;
  }

  // The same image and quality must give the same bytes.
  auto again = EncodeJpeg(Noise(256, 192, 5, true), 78);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again == *jpeg);
}

TEST(EncodeJpeg, TransparentAreasComeOutBlack) {
  Rgba8 img;
  img.width = 64;
  img.height = 32;
  img.pixels.resize(64 * 32 * 4);
  for (uint32_t y = 0; y < 32; ++y) {
    // The edge at x = 32 falls between two 16-pixel blocks of the 4:2:0 layout, so no block mixes
    // black and white.
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &img.pixels[(y * 64 + x) * 4];
      p[0] = p[1] = p[2] = 255;  // white everywhere
      p[3] = x < 32 ? 0 : 255;   // but transparent on the left
    }
  }
  auto jpeg = EncodeJpeg(img, 78);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  const jpegFacts f = inspectJpeg(*jpeg);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.width, 64u);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x : {0u, 10u, 24u}) {
      for (int k = 0; k < 3; ++k) {
        // The margin of 6 leaves room for the rounding of a lossy round trip.
        EXPECT_LE(f.rgb[(y * 64 + x) * 3 + k], 6) << x << "," << y;
      }
    }
    for (uint32_t x : {40u, 63u}) {
      EXPECT_GE(f.rgb[(y * 64 + x) * 3], 249) << x << "," << y;
    }
  }
}

TEST(EncodeJpeg, ReportsLibraryFailures) {
  Rgba8 wide;
  // Above libjpeg's limit of 65500 a side, while the pixel count matches, so the error comes from
  // the library and not from EncodeJpeg's own checks.
  wide.width = 70000;
  wide.height = 1;
  wide.pixels.assign(size_t{70000} * 4, 255);
  auto jpeg = EncodeJpeg(wide, 78);
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error().message().rfind("JPEG encode: ", 0), 0u);
  // The prefix is 13 characters long, so some reason must follow it.
  EXPECT_GT(jpeg.error().message().size(), 13u);

  // Zero pixels match a size of 0 by 0, so this passes the size check and libjpeg refuses it. The
  // quality of 0 below is refused before the library is called.
  Rgba8 empty;
  EXPECT_FALSE(EncodeJpeg(empty, 78).ok());
  EXPECT_FALSE(EncodeJpeg(Noise(8, 8, 1, false), 0).ok());
}

}  // namespace
}  // namespace platform::image
