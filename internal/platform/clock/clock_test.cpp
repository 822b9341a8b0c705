/*
 * Checks the UTC text, the expiry of a Context and the callbacks of its guards. Expiry is tested
 * on a clock moved by hand, the callbacks on the real one, since they run on a thread of their
 * own.
 */
#include "platform/clock/clock.hpp"

#include "tests/fakes/manual_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace platform::clock {
namespace {

using namespace std::chrono_literals;

TEST(UtcText, WritesTheSecondInUtc) {
  using std::chrono::system_clock;
  EXPECT_EQ(UtcText(system_clock::time_point(0s)), "1970-01-01T00:00:00Z");
  // The half second is dropped, not rounded up into the next year.
  EXPECT_EQ(UtcText(system_clock::time_point(1767225599s + 500ms)),
            "2025-12-31T23:59:59Z");
}

TEST(Context, ExpiresWithInjectedClock) {
  fakes::ManualClock clock;
  Context ctx(clock, 600s);
  EXPECT_FALSE(ctx.done());
  clock.advance(599s);
  EXPECT_FALSE(ctx.done());
  // At exactly 600s the time left is zero, which already counts as done.
  clock.advance(1s);
  EXPECT_TRUE(ctx.done());
}

TEST(Context, WatchFiresAtDeadlineAndOnCancel) {
  SteadyClock clock;
  Context ctx(clock, 50ms);
  std::atomic<bool> fired{false};
  auto start = std::chrono::steady_clock::now();
  {
    auto w = ctx.watch([&] { fired = true; });
    while (!fired && std::chrono::steady_clock::now() - start < 2s) {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(fired);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  Context other(clock, 600s);
  std::atomic<bool> cancelled{false};
  // Declared after the flag it writes, so the guard goes first and its thread is joined while the
  // flag still exists.
  auto w = other.watch([&] { cancelled = true; });
  other.cancel();
  for (int i = 0; i < 200 && !cancelled; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cancelled);
}

TEST(Context, WatchReleasedEarlyNeverFires) {
  SteadyClock clock;
  Context ctx(clock, 600s);
  // A plain bool is enough: the guard's destructor joins the thread before the flag is read.
  bool fired = false;
  {
    auto w = ctx.watch([&] { fired = true; });
  }
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace platform::clock
