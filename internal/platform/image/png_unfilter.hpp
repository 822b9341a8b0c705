#pragma once

// The PNG row filters of the fast thumbnail path (Thumbnailer), declared here
// so that the tests can hold the vector forms against the plain loops.

#include <cstddef>
#include <cstdint>

namespace platform::image::detail {

// Undoes one PNG filter (0 to 4) on a row of n bytes in place; prev is the
// row above, already unfiltered (zeros for the first row). Both rows may be
// read up to 16 bytes past their end.
void unfilterRow(uint8_t filter, uint8_t* cur, const uint8_t* prev, size_t n,
                 unsigned bpp);
// The same with plain loops only.
void unfilterRowScalar(uint8_t filter, uint8_t* cur, const uint8_t* prev,
                       size_t n, unsigned bpp);

}  // namespace platform::image::detail
