#pragma once

// The straightforward Lanczos resampler over a whole decoded image, for
// holding the fast thumbnail path against in tests; the shipped commands do
// not link it.

#include "platform/image/image.hpp"

namespace platform::image::reference {

// Resamples src to `to` with a separable Lanczos kernel (a = 3), stretched
// by the reduction factor when shrinking: rows first, then columns, and a
// pass whose size does not change is skipped. Colour is weighted by alpha,
// so fully transparent pixels lend no colour; every pass rounds to 8 bits.
//
// Weights and sums are integers, so the bytes are the same on every CPU,
// compiler and build flag, and for every value of `threads` (the number of
// threads the rows are split over; 0 counts as 1).
Rgba8 ResizeLanczos3(const Rgba8& src, Size to, unsigned threads = 1);

}  // namespace platform::image::reference
