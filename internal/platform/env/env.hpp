#pragma once

#include <string>
#include <string_view>

namespace platform::env {

// Read access to environment variables. An unset variable reads as "".
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::string get(std::string_view name) const = 0;
};

// The process's own environment.
class ProcessEnvironment final : public Environment {
 public:
  std::string get(std::string_view name) const override;
};

}  // namespace platform::env
