#pragma once

#include <optional>
#include <string_view>

namespace platform {

// A stateless deleter that calls a C library's own release function, so that
// std::unique_ptr<T, CallRelease<free_fn>> stays one pointer in size.
template <auto Release>
struct CallRelease {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

// The twelve words Go tools accept for a boolean ("1", "t", "T", "true",
// "TRUE", "True" and their false counterparts); nothing for anything else.
inline std::optional<bool> ParseBoolWord(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" ||
      s == "True") {
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" ||
      s == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace platform
