#pragma once

namespace platform::common {

// A stateless deleter that calls a C library's own release function, so that
// std::unique_ptr<T, CallRelease<free_fn>> stays one pointer in size.
template <auto Release>
struct CallRelease {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

}  // namespace platform::common
