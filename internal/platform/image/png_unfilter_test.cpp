/*
 * Runs the dispatching unfilterRow and the plain loops on equal random rows and requires equal
 * bytes.
 */
#include "platform/image/png_unfilter.hpp"

#include "tests/support/test_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform::image {
namespace {

using support::XorShift;

TEST(unfilterRow, VectorFormsMatchThePlainLoops) {
  XorShift r(11);
  for (unsigned bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      // Whole pixels only, as the pixel-wise vector form needs n % bpp == 0. At bpp 3 the longest
      // row has 999 bytes: 62 blocks of 16 and a tail of 7 for filter 2.
      for (size_t n : {bpp, bpp * 5, bpp * 333}) {
        // The 16 spare bytes allow reads past the row; being compared too, they also reveal writes
        // past n.
        std::vector<uint8_t> prev(n + 16), cur(n + 16);
        for (auto& v : prev) v = static_cast<uint8_t>(r.next());
        for (auto& v : cur) v = static_cast<uint8_t>(r.next());
        std::vector<uint8_t> plain = cur;
        detail::unfilterRow(filter, cur.data(), prev.data(), n, bpp);
        detail::unfilterRowScalar(filter, plain.data(), prev.data(), n, bpp);
        EXPECT_TRUE(cur == plain)
            << "filter " << int(filter) << " bpp " << bpp << " n " << n;
      }
    }
  }
}

}  // namespace
}  // namespace platform::image
