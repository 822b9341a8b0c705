/*
 * Answers lookups from the process environment, giving getenv a terminated copy of the name.
 */
#include "platform/env/env.hpp"

#include <cstdlib>

namespace platform::env {

std::string ProcessEnvironment::get(std::string_view name) const {
  const char* v = std::getenv(std::string(name).c_str());
  // A std::string must not be built from the null that marks an unset variable.
  return v ? std::string(v) : std::string();
}

}  // namespace platform::env
