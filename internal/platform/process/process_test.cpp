/*
 * Sends real signals to its own process and checks what the watcher, the holds and an attached
 * context make of them; one case closes descriptors instead. The case functions end in check(),
 * which turns the outcome into exit code 0 or 1, and the tests below them expect 0. The watcher is
 * started before a signal is sent, because a signal that is not blocked yet would take its default
 * action. Its thread reads signals at its own pace, so the signal cases sleep or poll before they
 * look.
 */
#include "platform/process/process.hpp"

#include "platform/clock/clock.hpp"
#include "platform/process/signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace platform::process {
namespace {

using namespace std::chrono_literals;

// Each case runs in a child of its own (a death test): the watcher blocks
// signals for the whole process and the cases close standard descriptors.
[[noreturn]] void check(bool ok, const char* what) {
  // Both ways out use _exit, so no destructor of the calling case runs: the watcher's thread is
  // not joined and the holds still in scope are not ended.
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::fflush(stderr);
    _exit(1);
  }
  _exit(0);
}

// Polls every 5 ms because the cancel comes from the watcher's thread; false means that the limit
// passed first.
bool doneWithin(const clock::Context& ctx, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ctx.done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

[[noreturn]] void cancelsAndKeepsTheFirst() {
  auto w = SignalWatcher::Start();
  // check() does not return, so the lines after this one may rely on a started watcher.
  if (!w.ok()) check(false, "start");
  clock::SteadyClock clock;
  clock::Context ctx(clock, 60s);
  CancelOnSignal attached(w->get(), ctx);
  ::kill(::getpid(), SIGTERM);
  bool cancelled = doneWithin(ctx, 5s);
  ::kill(::getpid(), SIGINT);
  // Gives the watcher time to read SIGINT as well; without the pause the check could pass before
  // the second signal had a chance to replace the first.
  std::this_thread::sleep_for(50ms);
  check(
      cancelled && (*w)->interruptedBy() == SIGTERM && (*w)->heldSignal() == 0,
      "SIGTERM cancels and stays the one reported");
}

[[noreturn]] void earlierSignalCancelsOnAttach() {
  auto w = SignalWatcher::Start();
  if (!w.ok()) check(false, "start");
  ::kill(::getpid(), SIGHUP);
  // Waits up to about 2.5 s (500 rounds of 5 ms) until the signal is recorded. Attached earlier,
  // the context could be cancelled by the delivery itself, and the attach path would go untested.
  for (int i = 0; i < 500 && (*w)->interruptedBy() == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  clock::SteadyClock clock;
  clock::Context ctx(clock, 60s);
  CancelOnSignal attached(w->get(), ctx);
  // No waiting here: the constructor of CancelOnSignal cancels on this thread when a signal is
  // already recorded.
  check(ctx.done() && (*w)->interruptedBy() == SIGHUP,
        "a signal before the context cancels it when attached");
}

[[noreturn]] void holdDefersUntilTheLastEnds() {
  auto w = SignalWatcher::Start();
  if (!w.ok()) check(false, "start");
  clock::SteadyClock clock;
  clock::Context ctx(clock, 60s);
  CancelOnSignal attached(w->get(), ctx);
  bool heldAcross = false;
  {
    SignalHold outer(w->get());
    {
      SignalHold inner(w->get());
      ::kill(::getpid(), SIGINT);
      std::this_thread::sleep_for(100ms);
    }
    // The inner hold has ended and the count went from 2 to 1, so the signal must still be
    // pending; the pause would let a wrong cancel show.
    std::this_thread::sleep_for(50ms);
    heldAcross = !ctx.done() && (*w)->heldSignal() == SIGINT;
  }
  // A hold that ends through its destructor cancels the context without recording an interrupt,
  // hence interruptedBy() of 0.
  check(heldAcross && doneWithin(ctx, 5s) && (*w)->interruptedBy() == 0,
        "held through both holds, acted on after the last, not reported");
}

[[noreturn]] void holdAnswersASignalAtOnce() {
  auto w = SignalWatcher::Start();
  if (!w.ok()) check(false, "start");
  clock::SteadyClock clock;
  clock::Context ctx(clock, 60s);
  CancelOnSignal attached(w->get(), ctx);
  // Atomic because the notice runs on the watcher's thread while this one polls.
  std::atomic<int> answered{0};
  bool answeredInside = false;
  {
    SignalHold window(w->get());
    {
      SignalHold waiting(w->get(), [&](int sig) { answered = sig; });
      ::kill(::getpid(), SIGUSR2);
      for (int i = 0; i < 500 && answered == 0; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      // The notice has run, yet both holds still count, so the context must not be cancelled.
      answeredInside = answered == SIGUSR2 && !ctx.done();
    }
    // Outside the hold with the notice, a signal is only held.
    answered = 0;
    ::kill(::getpid(), SIGQUIT);
    std::this_thread::sleep_for(100ms);
  }
  // SIGQUIT came after the notice was removed, so answered stays 0. The outer hold's end then
  // cancels the context.
  check(answeredInside && answered == 0 && doneWithin(ctx, 5s),
        "answered at once inside the notice's hold, held, then acted on");
}

[[noreturn]] void endedAsInterruptReportsTheHeldSignal() {
  auto w = SignalWatcher::Start();
  if (!w.ok()) check(false, "start");
  clock::SteadyClock clock;
  clock::Context ctx(clock, 60s);
  CancelOnSignal attached(w->get(), ctx);
  // Without a signal the run goes on.
  SignalHold quiet(w->get());
  // Ending takes the count from 1 to 0 with nothing pending, so it returns 0 and leaves the
  // context alone. The destructor of quiet later finds no watcher and does nothing.
  const bool quietGoesOn = quiet.endAsInterrupt() == 0 && !ctx.done();
  int stoppedBy = 0;
  {
    SignalHold window(w->get());
    ::kill(::getpid(), SIGTERM);
    // Separates the two signals: pending together, they need not be read in the order they were
    // sent, and the case relies on SIGTERM being first.
    std::this_thread::sleep_for(50ms);
    ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(50ms);
    const bool heldInside = !ctx.done() && (*w)->interruptedBy() == 0;
    // The -1 equals no signal number, so a signal that got through the hold fails the check below.
    stoppedBy = heldInside ? window.endAsInterrupt() : -1;
  }
  // ctx.done() needs no wait, as endAsInterrupt() cancels on this thread.
  check(quietGoesOn && stoppedBy == SIGTERM && ctx.done() &&
            (*w)->interruptedBy() == SIGTERM,
        "the first held signal becomes the interrupt when the hold ends so");
}

[[noreturn]] void inheritedIgnoreStays() {
  ::signal(SIGHUP, SIG_IGN);
  auto w = SignalWatcher::Start();
  if (!w.ok()) check(false, "start");
  clock::SteadyClock clock;
  clock::Context ctx(clock, 60s);
  CancelOnSignal attached(w->get(), ctx);
  ::kill(::getpid(), SIGHUP);
  // Nothing is expected to happen, so there is no condition to poll for, only a time to let pass.
  std::this_thread::sleep_for(100ms);
  check(!ctx.done() && (*w)->interruptedBy() == 0,
        "an ignored SIGHUP (nohup) stays ignored");
}

[[noreturn]] void closedDescriptorsAreTaken() {
  ::close(0);
  ::close(1);
  // Descriptor 2 was left open so that check() can still print its reason.
  if (!OccupyStandardDescriptors().ok()) check(false, "occupy");
  // open takes the lowest free number, so a result above 2 shows that no standard number was left
  // free.
  int next = ::open("/dev/null", O_RDONLY);
  // Cleared so that the EBADF tested next can only come from the write.
  errno = 0;
  bool refused = ::write(1, "x", 1) < 0 && errno == EBADF;
  check(::fcntl(0, F_GETFD) != -1 && ::fcntl(1, F_GETFD) != -1 && next > 2 &&
            refused,
        "0 and 1 taken, writes to 1 still refused, the next file above 2");
}

TEST(SignalWatcher, CancelsTheContextAndKeepsTheFirstSignal) {
  // The pattern "" matches whatever the child prints, so the exit code alone decides.
  EXPECT_EXIT(cancelsAndKeepsTheFirst(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalWatcher, SignalBeforeTheContextCancelsItOnAttach) {
  EXPECT_EXIT(earlierSignalCancelsOnAttach(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalWatcher, SignalInheritedAsIgnoredStaysIgnored) {
  EXPECT_EXIT(inheritedIgnoreStays(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalHold, KeepsASignalBackUntilTheLastHoldEnds) {
  EXPECT_EXIT(holdDefersUntilTheLastEnds(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalHold, AnswersASignalAtOnceWhileItsNoticeLives) {
  EXPECT_EXIT(holdAnswersASignalAtOnce(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalHold, EndedAsInterruptMakesTheHeldSignalTheRunsInterrupt) {
  EXPECT_EXIT(endedAsInterruptReportsTheHeldSignal(),
              ::testing::ExitedWithCode(0), "");
}

TEST(OccupyStandardDescriptors, TakesClosedNumbersAndStillRefusesWrites) {
  EXPECT_EXIT(closedDescriptorsAreTaken(), ::testing::ExitedWithCode(0), "");
}

TEST(SignalName, NamesTheWatchedSignals) {
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(SignalName(SIGQUIT), "SIGQUIT");
  EXPECT_EQ(SignalName(SIGVTALRM), "SIGVTALRM");
  // The first real-time signal has no "+0"; later ones carry their distance from SIGRTMIN.
  EXPECT_EQ(SignalName(SIGRTMIN), "SIGRTMIN");
  EXPECT_EQ(SignalName(SIGRTMIN + 2), "SIGRTMIN+2");
}

}  // namespace
}  // namespace platform::process
