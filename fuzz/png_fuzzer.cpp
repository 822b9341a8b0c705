// The PNG path of LoadAssets on arbitrary bytes: the header, the thumbnail
// of the fast path (Thumbnailer::fit) and its JPEG encoding. The fast path
// is held against the reference one (reference::DecodePng then
// reference::ResizeLanczos3): it must fail wherever the reference fails and
// give the reference's bytes wherever it succeeds, for any number of threads
// and with buffers reused from the inputs before.
//
// libspng checks every chunk's CRC and the image data is compressed, so the
// mutator mends the CRCs of most mutated inputs, and now and then mutates
// the inflated image data (the filter bytes and samples) and compresses it
// again, to let the fuzzer past both into the decoders.
#include "platform/image/jpeg_encoder.hpp"
#include "platform/image/png_header.hpp"
#include "platform/image/reference/lanczos_resize.hpp"
#include "platform/image/reference/png_decode.hpp"
#include "platform/image/thumbnailer.hpp"

#include "fuzz/fuzz_support.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Small enough to keep each run fast; the bound itself is what both paths
// must honour before they allocate.
constexpr uint64_t fuzzMaxPixels = 1 << 17;
constexpr platform::image::Size thumbnailBox{256, 256};
constexpr int thumbnailQuality = 78;
constexpr size_t maxInflated = 4 << 20;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Rewrites the CRC of every whole chunk after the signature.
void mendCrcs(uint8_t* data, size_t size) {
  size_t at = 8;
  while (at + 12 <= size) {
    const uint32_t len = be32(data + at);
    if (len > size - at - 12) break;
    const auto crc = static_cast<uint32_t>(::crc32(0, data + at + 4, len + 4));
    putBe32(data + at + 8 + len, crc);
    at += 12 + len;
  }
}

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Inflates the image data, mutates it, and writes it back compressed as one
// IDAT chunk in place of the old ones. Returns 0 when the input has no
// image data that inflates, or the result would not fit.
size_t mutateImageData(uint8_t* data, size_t size, size_t maxSize,
                       unsigned seed) {
  std::string compressed;
  size_t first = 0, end = 0;
  for (size_t at = 8; at + 12 <= size;) {
    const uint32_t len = be32(data + at);
    if (len > size - at - 12) break;
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
      if (first == 0) first = at;
      compressed.append(reinterpret_cast<const char*>(data + at + 8), len);
      end = at + 12 + len;
    }
    at += 12 + len;
  }
  if (first == 0) return 0;

  std::vector<uint8_t> raw(maxInflated);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = reinterpret_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size() / 2);
  inflate(&z, Z_FINISH);
  size_t rawSize = z.total_out;
  inflateEnd(&z);
  if (rawSize == 0) return 0;
  rawSize = LLVMFuzzerMutate(raw.data(), rawSize, raw.size());

  uLongf packedSize = compressBound(rawSize);
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), rawSize,
                static_cast<int>(seed % 10)) != Z_OK) {
    return 0;
  }
  const size_t newSize = first + 12 + packedSize + (size - end);
  if (newSize > maxSize) return 0;
  std::vector<uint8_t> out(data, data + first);
  out.resize(first + 8);
  putBe32(out.data() + first, static_cast<uint32_t>(packedSize));
  std::memcpy(out.data() + first + 4, "IDAT", 4);
  out.insert(out.end(), packed.begin(), packed.begin() + packedSize);
  out.resize(out.size() + 4);  // the CRC, mended below
  out.insert(out.end(), data + end, data + size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

bool samePixels(const platform::image::Rgba8& a,
                const platform::image::Rgba8& b) {
  return a.size() == b.size() && a.pixels == b.pixels;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size,
                                          size_t maxSize, unsigned int seed) {
  size_t n = 0;
  if (seed % 4 == 1) n = mutateImageData(data, size, maxSize, seed);
  if (n == 0) n = LLVMFuzzerMutate(data, size, maxSize);
  // One mutation in eight keeps its broken CRCs, so that the checks
  // themselves are fuzzed too.
  if (seed % 8 != 0) mendCrcs(data, n);
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One thumbnailer lives across inputs, as one serves all ten avatars.
  static platform::image::Thumbnailer reused(3);
  const std::string_view png = fuzz::bytes(data, size);

  auto header = platform::image::ReadPngSize(png);
  if (!header.ok()) {
    FUZZ_CHECK(header.error().message().rfind("PNG header: ", 0) == 0);
  }

  platform::image::Thumbnailer fresh(1);
  auto fast = fresh.fit(png, thumbnailBox, fuzzMaxPixels);
  auto fastAgain = reused.fit(png, thumbnailBox, fuzzMaxPixels);
  FUZZ_CHECK(fast.ok() == fastAgain.ok());
  if (fast.ok()) {
    FUZZ_CHECK(samePixels(*fast, *fastAgain));
  } else {
    FUZZ_CHECK(fast.error().message().rfind("PNG decode: ", 0) == 0);
    FUZZ_CHECK(fastAgain.error().message() == fast.error().message());
  }

  auto decoded = platform::image::reference::DecodePng(png, fuzzMaxPixels);
  if (!decoded.ok()) {
    FUZZ_CHECK(decoded.error().message().rfind("PNG decode: ", 0) == 0);
    // The fast path refuses whatever the reference refuses.
    FUZZ_CHECK(!fast.ok());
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

  platform::image::Rgba8 reference;
  if (fit == decoded->size()) {
    reference = std::move(*decoded);
  } else {
    reference = platform::image::reference::ResizeLanczos3(*decoded, fit, 1);
    FUZZ_CHECK(reference.size() == fit);
    FUZZ_CHECK(reference.pixels.size() == size_t{fit.width} * fit.height * 4);
    // The same bytes whatever the number of threads.
    FUZZ_CHECK(
        samePixels(platform::image::reference::ResizeLanczos3(*decoded, fit, 3),
                   reference));
  }
  // The fast path may refuse more (damage past the last row), but what it
  // gives is the reference's thumbnail.
  if (fast.ok()) FUZZ_CHECK(samePixels(*fast, reference));

  auto jpeg = platform::image::EncodeJpeg(reference, thumbnailQuality);
  FUZZ_CHECK(jpeg.ok());
  FUZZ_CHECK(jpeg->size() > 4);
  FUZZ_CHECK(std::memcmp(jpeg->data(), "\xFF\xD8\xFF", 3) == 0);
  FUZZ_CHECK(std::memcmp(jpeg->data() + jpeg->size() - 2, "\xFF\xD9", 2) == 0);
  return 0;
}
