#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::clock {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

// The local wall-clock time d from now, as "HH:MM:SS": what an operator's
// own clock shows when that time has passed.
std::string LocalTimeIn(std::chrono::nanoseconds d);

// t in UTC as "2006-01-02T15:04:05Z", or "unknown" when it cannot be
// written.
std::string UtcText(std::chrono::system_clock::time_point t);

// The run context: a deadline that bounds every database and network
// operation, and a cancel switch. Not copyable; operations take it by
// reference. Thread-safe: a watchdog may read it while the owner works.
class Context {
 public:
  Context(const Clock& clock, std::chrono::nanoseconds limit);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Time left before the deadline; zero or less once it has passed or the
  // context was cancelled.
  std::chrono::nanoseconds remaining() const;
  bool done() const { return remaining() <= std::chrono::nanoseconds::zero(); }
  void cancel();

  // While the returned guard lives, onDone runs (once, on another thread) as
  // soon as the context ends by deadline or cancellation. Blocking I/O uses it
  // to shut its socket so that the operation in progress fails at once.
  class Watch;
  [[nodiscard]] std::unique_ptr<Watch> watch(std::function<void()> onDone);

 private:
  friend class Watch;
  const Clock& clock_;
  Clock::time_point deadline_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
};

class Context::Watch {
 public:
  Watch(Context& ctx, std::function<void()> onDone);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // True when onDone has run.
  bool fired() const;

 private:
  Context& ctx_;
  std::function<void()> onDone_;
  bool stop_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace platform::clock
