// The PNG path of loadAssets on arbitrary bytes: the header, the whole
// decode, the thumbnail's fit, resample and JPEG encode. libspng checks every
// chunk's CRC, so the mutator below mends the CRCs of most mutated inputs to
// let the fuzzer past them into the image data.
#include "platform/image/image.hpp"

#include <array>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.hpp"

namespace {

// Small enough to keep each run fast; the bound itself is what DecodePng
// must honour before it allocates.
constexpr uint64_t fuzzMaxPixels = 1 << 17;
constexpr platform::image::Size thumbnailBox{256, 256};
constexpr int thumbnailQuality = 78;

uint32_t crc32(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Rewrites the CRC of every whole chunk after the signature.
void mendCrcs(uint8_t* data, size_t size) {
  size_t at = 8;
  while (at + 12 <= size) {
    const uint32_t len = be32(data + at);
    if (len > size - at - 12) break;
    const uint32_t crc = crc32(data + at + 4, len + 4);
    uint8_t* out = data + at + 8 + len;
    out[0] = static_cast<uint8_t>(crc >> 24);
    out[1] = static_cast<uint8_t>(crc >> 16);
    out[2] = static_cast<uint8_t>(crc >> 8);
    out[3] = static_cast<uint8_t>(crc);
    at += 12 + len;
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size,
                                          size_t maxSize, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  // One mutation in eight keeps its broken CRCs, so that the checks
  // themselves are fuzzed too.
  if (seed % 8 != 0) mendCrcs(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view png = fuzz::bytes(data, size);

  auto header = platform::image::ReadPngSize(png);
  if (!header.ok()) {
    FUZZ_CHECK(header.error().message().rfind("PNG header: ", 0) == 0);
  }

  auto decoded = platform::image::DecodePng(png, fuzzMaxPixels);
  if (!decoded.ok()) {
    FUZZ_CHECK(decoded.error().message().rfind("PNG decode: ", 0) == 0);
    return 0;
  }
  // Whatever decodes has a readable header of the same size, within bounds.
  FUZZ_CHECK(header.ok() && *header == decoded->size());
  FUZZ_CHECK(uint64_t{decoded->width} * decoded->height <= fuzzMaxPixels);
  FUZZ_CHECK(decoded->pixels.size() ==
             size_t{decoded->width} * decoded->height * 4);

  const platform::image::Size fit =
      platform::image::FitInside(decoded->size(), thumbnailBox);
  FUZZ_CHECK(fit.width >= 1 && fit.height >= 1);
  FUZZ_CHECK(fit.width <= thumbnailBox.width &&
             fit.height <= thumbnailBox.height);
  FUZZ_CHECK(fit.width <= decoded->width && fit.height <= decoded->height);

  platform::image::Rgba8 thumb;
  if (fit == decoded->size()) {
    thumb = std::move(*decoded);
  } else {
    thumb = platform::image::ResizeLanczos3(*decoded, fit, 1);
    FUZZ_CHECK(thumb.size() == fit);
    FUZZ_CHECK(thumb.pixels.size() == size_t{fit.width} * fit.height * 4);
    // The same bytes whatever the number of threads.
    const platform::image::Rgba8 split =
        platform::image::ResizeLanczos3(*decoded, fit, 3);
    FUZZ_CHECK(split.size() == fit && split.pixels == thumb.pixels);
  }

  auto jpeg = platform::image::EncodeJpeg(thumb, thumbnailQuality);
  FUZZ_CHECK(jpeg.ok());
  FUZZ_CHECK(jpeg->size() > 4);
  FUZZ_CHECK(std::memcmp(jpeg->data(), "\xFF\xD8\xFF", 3) == 0);
  FUZZ_CHECK(std::memcmp(jpeg->data() + jpeg->size() - 2, "\xFF\xD9", 2) == 0);
  return 0;
}
