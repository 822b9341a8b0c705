#pragma once

// The resampler of the fast thumbnail path (Thumbnailer) and its SSE2
// kernels, declared here so that the tests can hold each vector kernel
// against its plain loop.

#include "platform/image/image.hpp"
#include "platform/image/lanczos.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::image::detail {

// How decoded pixels are laid out, 8 bits a sample: one grey sample, R G B,
// or R G B A. Grey and RGB stand for fully opaque RGBA: a pass over opaque
// pixels gives each colour what the RGBA pass gives it, with alpha 255.
enum class pixelKind : uint8_t { gray = 1, rgb = 3, rgba = 4 };

inline unsigned channelsOf(pixelKind k) { return static_cast<unsigned>(k); }

// The weights of one axis for the vector kernels: every output's taps as
// int16, padded with zero weights to a multiple of 8.
struct packedAxis {
  axisWeights exact;
  std::vector<int16_t> w;
  std::vector<uint32_t> offset;  // into w, a multiple of 8
  std::vector<uint32_t> padded;  // tap count rounded up to 8
  // Every weight fits int16 and no sum of weight times sample can leave
  // int32; otherwise the passes take the 64-bit loops.
  bool narrow = false;
};

packedAxis packAxis(uint32_t src, uint32_t dst);

// Sums of weights times samples: sums[c] = sum over k < n of w[k] *
// planes[c * stride + k], for c < channels; n is a multiple of 8.
void dotPlanes(const int16_t* w, const int16_t* planes, size_t stride,
               uint32_t n, unsigned channels, int32_t* sums);
void dotPlanesScalar(const int16_t* w, const int16_t* planes, size_t stride,
                     uint32_t n, unsigned channels, int32_t* sums);

// acc[x] += w0 * r0[x] + w1 * r1[x] for x < n, n a multiple of 8.
void accumulatePair(int32_t* acc, const int16_t* r0, const int16_t* r1,
                    int16_t w0, int16_t w1, size_t n);
void accumulatePairScalar(int32_t* acc, const int16_t* r0, const int16_t* r1,
                          int16_t w0, int16_t w1, size_t n);

// Writes row y of the source image as 8-bit pixels of the source's kind and
// returns it: either into scratch (room for width * 4 bytes) or as a
// pointer to a row that already has that form. Called from several threads
// at once, each with its own scratch.
using rowReader = std::function<const uint8_t*(uint32_t y, uint8_t* scratch)>;

// The buffers of the fast resampler, kept from one image to the next.
struct resampleBuffers {
  std::vector<int16_t> mid;  // the horizontal pass's rows, as planes
  std::vector<std::vector<uint8_t>> rowScratch;
  std::vector<std::vector<int16_t>> planeScratch;
  std::vector<std::vector<uint8_t>> outScratch;
  std::vector<std::vector<int32_t>> acc;
};

// The same bytes as reference::ResizeLanczos3 over the image that `rows`
// reads, as RGBA: rows first, then columns, a pass whose size does not
// change skipped, every pass rounded to 8 bits. With `wide` both passes take
// the 64-bit loops that serve weights too large for the vector kernels,
// which the tests use to check those loops.
void resampleRows(uint32_t width, uint32_t height, pixelKind kind,
                  const rowReader& rows, Size to, unsigned threads,
                  resampleBuffers& buffers, Rgba8& out, bool wide = false);

}  // namespace platform::image::detail
