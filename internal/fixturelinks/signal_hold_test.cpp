#include "fixturelinks/signal_hold.hpp"

#include "platform/clock/clock.hpp"
#include "platform/process/signals.hpp"

#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/string_output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;

// The signal cases run in a child of their own (a death test): the watcher
// blocks signals for the whole process.
[[noreturn]] void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(1);
  }
  _exit(0);
}

bool waitForText(const fakes::StringOutput& out, size_t lines) {
  for (int i = 0; i < 500; ++i) {
    size_t n = 0;
    for (char c : out.text()) n += c == '\n' ? 1 : 0;
    if (n >= lines) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A run in this process under the real signal watcher, whose context a
// signal cancels, and the standard error its holds answer on.
struct watchedRun {
  std::unique_ptr<platform::process::SignalWatcher> watcher = start();
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx{clock, 60s};
  platform::process::CancelOnSignal attached{watcher.get(), ctx};
  fakes::StringOutput err;

  SignalAnswers answers() { return {watcher.get(), &err}; }

  static std::unique_ptr<platform::process::SignalWatcher> start() {
    auto w = platform::process::SignalWatcher::Start();
    if (!w.ok()) check(false, "start");
    return std::move(w).value();
  }
};

// Each signal is answered at once with what the hold was last told, and the
// first one becomes the run's interrupt when the hold stops.
[[noreturn]] void answersEachSignalAndStops() {
  watchedRun run;
  int stoppedBy = -1;
  {
    SignalHold hold(run.answers(), "finishing the upload");
    ::kill(::getpid(), SIGINT);
    const bool first = waitForText(run.err, 1);
    hold.say("finishing the check");
    ::kill(::getpid(), SIGTERM);
    const bool second = waitForText(run.err, 2);
    if (!first || !second || run.ctx.done()) check(false, "answered, not cut");
    stoppedBy = hold.stop();
  }
  const std::string want =
      "SIGINT received: finishing the upload\n"
      "SIGTERM received: finishing the check\n";
  check(run.err.text() == want && stoppedBy == SIGINT && run.ctx.done(),
        "lines \"" + run.err.text() + "\", stopped by " +
            std::to_string(stoppedBy));
}

// A hold that no signal reached lets the run go on.
[[noreturn]] void quietHoldGoesOn() {
  watchedRun run;
  SignalHold hold(run.answers(), "finishing");
  check(hold.stop() == 0 && !run.ctx.done() && run.err.text().empty(),
        "went on");
}

// An object's window names the key and what is left of its work, with the
// time it set out from its start, and stops the run after the object.
[[noreturn]] void objectWindowNamesTheStepsLeft() {
  watchedRun run;
  int stoppedBy = -1;
  std::string before, after;
  {
    before = platform::clock::LocalTimeIn(30s);
    ObjectWindow window(run.answers(), run.ctx, "a/b.png", 30s,
                        "its upload, ACL and public check");
    after = platform::clock::LocalTimeIn(30s);
    window.left("its public check");
    ::kill(::getpid(), SIGINT);
    if (!waitForText(run.err, 1) || run.ctx.done()) {
      check(false, "answered, not cut");
    }
    stoppedBy = window.stop();
  }
  auto line = [](const std::string& at) {
    return "SIGINT received: finishing a/b.png (its public check); the run "
           "stops after it, by " +
           at + " at the latest\n";
  };
  check((run.err.text() == line(before) || run.err.text() == line(after)) &&
            stoppedBy == SIGINT && run.ctx.done(),
        "lines \"" + run.err.text() + "\", stopped by " +
            std::to_string(stoppedBy));
}

TEST(SignalHold, AnswersEachSignalAtOnceAndStopsWithTheFirst) {
  EXPECT_EXIT(answersEachSignalAndStops(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalHold, WithoutASignalTheRunGoesOn) {
  EXPECT_EXIT(quietHoldGoesOn(), ::testing::ExitedWithCode(0), "");
}

TEST(ObjectWindow, NamesTheObjectAndTheStepsLeftAndStopsAfterIt) {
  EXPECT_EXIT(objectWindowNamesTheStepsLeft(), ::testing::ExitedWithCode(0),
              "");
}

TEST(SignalHold, WithoutAWatcherNothingIsHeldOrSaid) {
  fakes::StringOutput err;
  SignalHold hold({nullptr, &err}, "finishing");
  hold.say("still finishing");
  EXPECT_EQ(hold.stop(), 0);
  EXPECT_TRUE(err.text().empty());
}

// The time named is the sooner of the bound and the run's end.
TEST(LatestStop, TheSoonerOfTheBoundAndTheRunsEnd) {
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 10min);
  struct row {
    const char* name;
    std::chrono::nanoseconds bound;
    std::chrono::nanoseconds want;
  };
  for (const row& r :
       {row{"bound sooner", 30s, 30s}, row{"run's end sooner", 2h, 10min},
        row{"no bound", std::chrono::nanoseconds::max(), 10min}}) {
    SCOPED_TRACE(r.name);
    // Read twice around the call, so that a second ticking over between
    // them cannot fail the row.
    const std::string before = platform::clock::LocalTimeIn(r.want);
    const std::string got = LatestStop(ctx, r.bound);
    const std::string after = platform::clock::LocalTimeIn(r.want);
    EXPECT_TRUE(got == before || got == after) << got;
  }
}

}  // namespace
}  // namespace fixturelinks
