#pragma once

// The PNG header read through libspng, and the libspng decoder context with
// this layer's limits, which the fast thumbnail path and the reference decode
// share so that both refuse the same headers and chunks.

#include "platform/common/owner.hpp"
#include "platform/error/error.hpp"
#include "platform/image/image.hpp"

#include <spng.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform::image {

// Reads only the PNG signature and the header chunk. Fails with
// "PNG header: <reason>" when either is missing or malformed.
error::Result<Size> ReadPngSize(std::string_view png);

namespace detail {

using SpngPtr = std::unique_ptr<spng_ctx, common::CallRelease<spng_ctx_free>>;

// "<what>: <libspng's reason>".
error::Error spngError(const char* what, int ret);

// A decoder context over png with the limits set; fails only when out of
// memory. png must outlive the context.
error::Result<SpngPtr> openDecoder(std::string_view png, const char* what);

// The refusal of an image with more than maxPixels pixels.
error::Error tooManyPixels(uint32_t width, uint32_t height, uint64_t maxPixels);

}  // namespace detail
}  // namespace platform::image
