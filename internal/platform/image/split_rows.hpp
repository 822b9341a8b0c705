#pragma once

// How the resamplers share rows out over threads. Both the reference and the
// fast path use it, so that neither can drift from "the split never changes
// a byte".

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::image::detail {

// At least one part, and no more parts than rows.
inline unsigned partsFor(uint32_t rows, unsigned threads) {
  return std::max(1u, std::min<unsigned>(threads, rows));
}

// Runs fn(part, y0, y1) over [0, rows) in `parts` contiguous parts, one
// thread each. Every output row depends only on the input, so the split
// never changes a byte. When a thread cannot be started its part runs here.
template <class Fn>
void splitRows(uint32_t rows, unsigned parts, const Fn& fn) {
  auto bound = [&](unsigned p) {
    return static_cast<uint32_t>(uint64_t{rows} * p / parts);
  };
  std::vector<std::thread> pool;
  pool.reserve(parts - 1);
  for (unsigned p = 1; p < parts; ++p) {
    try {
      pool.emplace_back(
          [&fn, p, y0 = bound(p), y1 = bound(p + 1)] { fn(p, y0, y1); });
    } catch (const std::system_error&) {
      fn(p, bound(p), bound(p + 1));
    }
  }
  fn(0, 0, bound(1));
  for (auto& th : pool) th.join();
}

}  // namespace platform::image::detail
