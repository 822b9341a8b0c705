/*
 * Turns times into text and implements a run's time limit with cancellation. A Context fixes its
 * deadline when it is built; its mutex guards the cancel flag as well as the flags of its Watch
 * guards, and its condition variable wakes their threads. A Watch thread waits for the deadline, a
 * cancel or its own release, and calls the callback in the first two cases. A guard must be
 * destroyed before its Context, whose mutex it uses.
 */
#include "platform/clock/clock.hpp"

#include <cstdio>
#include <ctime>

namespace platform::clock {

std::string LocalTimeIn(std::chrono::nanoseconds d) {
  // The cast drops fractions of a second, so a d of 1500ms adds one second.
  const auto at = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::seconds>(d);
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "??:??:??";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour,
                local.tm_min, local.tm_sec);
  return text;
}

std::string UtcText(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  char text[32];
  if (::gmtime_r(&s, &tm) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
    return "unknown";
  }
  return text;
}

Context::Context(const Clock& clock, std::chrono::nanoseconds limit)
    : clock_(clock), deadline_(clock.now() + limit) {}

Context::~Context() { cancel(); }

std::chrono::nanoseconds Context::remaining() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_) return std::chrono::nanoseconds::zero();
  }
  return deadline_ - clock_.now();
}

void Context::cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

std::unique_ptr<Context::Watch> Context::watch(std::function<void()> onDone) {
  return std::make_unique<Watch>(*this, std::move(onDone));
}

Context::Watch::Watch(Context& ctx, std::function<void()> onDone)
    : ctx_(ctx), onDone_(std::move(onDone)) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(ctx_.mu_);
    for (;;) {
      if (stop_) return;
      if (ctx_.cancelled_) break;
      // The injected clock may differ from the steady clock, so the wait is
      // cut into short slices and the remaining time is asked again each time.
      auto left = ctx_.deadline_ - ctx_.clock_.now();
      if (left <= std::chrono::nanoseconds::zero()) break;
      auto slice = std::min<std::chrono::nanoseconds>(
          left, std::chrono::milliseconds(20));
      ctx_.cv_.wait_for(lock, slice);
    }
    fired_ = true;
    // mu_ is not recursive: with the lock still held, an onDone_ that calls remaining() or
    // cancel() would deadlock.
    lock.unlock();
    onDone_();
  });
}

Context::Watch::~Watch() {
  {
    std::lock_guard<std::mutex> lock(ctx_.mu_);
    stop_ = true;
  }
  ctx_.cv_.notify_all();
  // Waits out an onDone_ that is already running, so what it captured may go once the guard is
  // gone. For the same reason onDone_ must not destroy its own guard.
  thread_.join();
}

bool Context::Watch::fired() const {
  std::lock_guard<std::mutex> lock(ctx_.mu_);
  return fired_;
}

}  // namespace platform::clock
