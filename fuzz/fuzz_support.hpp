#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A property the fuzzed code must keep. A failure aborts, which libFuzzer
// reports as a crash and saves the input for.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, \
                   __LINE__);                                                  \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

namespace fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into at most maxParts texts; the last part keeps
// any further NULs. An input without a NUL is one part.
inline std::vector<std::string> splitAtNul(std::string_view in,
                                           size_t maxParts = SIZE_MAX) {
  std::vector<std::string> parts;
  while (parts.size() + 1 < maxParts) {
    const size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    parts.emplace_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  parts.emplace_back(in);
  return parts;
}

// Error texts that must be fixed sentences: a text built from the input would
// make the set of distinct texts grow without bound, so more than `limit`
// distinct ones is a failure.
class fixedMessages {
 public:
  explicit fixedMessages(size_t limit) : limit_(limit) {}
  void see(const std::string& message) {
    seen_.insert(message);
    if (seen_.size() > limit_) {
      std::fprintf(stderr,
                   "more than %zu distinct error texts; the newest: %s\n",
                   limit_, message.c_str());
      std::abort();
    }
  }

 private:
  size_t limit_;
  std::set<std::string> seen_;
};

}  // namespace fuzz
