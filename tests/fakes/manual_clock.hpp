#pragma once

#include "platform/clock/clock.hpp"

#include <chrono>

namespace fakes {

// A clock that moves only when told to.
class ManualClock final : public platform::clock::Clock {
 public:
  time_point now() const override { return now_; }
  void advance(std::chrono::nanoseconds d) { now_ += d; }

 private:
  time_point now_{std::chrono::hours(1)};
};

}  // namespace fakes
