#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/fs.hpp"

#include <chrono>
#include <map>
#include <string>

namespace platform::testing {

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  time_point now() const override { return now_; }
  void advance(std::chrono::nanoseconds d) { now_ += d; }

 private:
  time_point now_{std::chrono::hours(1)};
};

class MapEnvironment final : public Environment {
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

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory (rel has no leading "/").
  void write(const std::string& rel, const std::string& bytes) const;

 private:
  std::string path_;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace platform::testing
