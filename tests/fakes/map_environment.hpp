#pragma once

#include "platform/env/env.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace fakes {

// An environment that holds only what the test puts in it.
class MapEnvironment final : public platform::env::Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::map<std::string, std::string> vars)  // NOLINT
      : vars_(std::move(vars)) {}
  std::string get(std::string_view name) const override {
    auto it = vars_.find(std::string(name));
    return it == vars_.end() ? std::string() : it->second;
  }
  void set(const std::string& k, const std::string& v) { vars_[k] = v; }
  void unset(const std::string& k) { vars_.erase(k); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace fakes
