#pragma once

#include "platform/clock/clock.hpp"
#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

namespace platform::process {

// "SIGINT", "SIGTERM", "SIGHUP", ..., "SIGRTMIN+3"; "signal N" for a number
// without a name.
std::string SignalName(int sig);

// Takes from the process, on a thread of its own, every signal whose default
// action ends it and that can be caught: SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals. Not SIGPIPE or SIGXFSZ, which
// PrepareForRun ignores, nor the signals that report a fault of the process
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), which
// keep their default. It does so that an interrupt ends the run through the run
// context instead of killing the process halfway: a signal cancels the attached
// context (the operation in progress then fails at once), and the first such
// signal is kept for the error line. Inside a SignalHold a signal waits until
// the last hold ends. A signal the process was started with ignored (nohup's
// SIGHUP) stays ignored.
//
// Start it in main before any other thread exists: the signals are blocked
// in the calling thread, and every thread started later inherits that. They
// stay blocked after the watcher is gone, so one that arrives at the very end
// is dropped rather than killing a run that has finished. Thread-safe.
class SignalWatcher {
 public:
  // Failure: the call that failed ("signalfd", "eventfd", ...) and its reason.
  static error::Result<std::unique_ptr<SignalWatcher>> Start();
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // The first signal that arrived outside every hold, or 0. A signal held
  // until a hold ended is not reported here: what the hold protected has
  // then finished, and its own outcome is the one to report.
  int interruptedBy() const;
  // The first signal that arrived inside a hold, or 0.
  int heldSignal() const;

 private:
  friend class CancelOnSignal;
  friend class SignalHold;
  SignalWatcher(common::Fd signalFd, common::Fd wakeFd);
  void loop();
  void deliver(int sig);

  common::Fd signalFd_;
  common::Fd wakeFd_;
  mutable std::mutex mu_;
  clock::Context* ctx_ = nullptr;
  int interrupted_ = 0;
  int held_ = 0;
  int holds_ = 0;
  // A signal held and not yet acted on (the first since the last was).
  int pending_ = 0;
  // The notices of the holds that have one, innermost last.
  std::vector<const std::function<void(int)>*> notices_;
  std::thread thread_;
};

// While it lives, a signal that reaches the watcher cancels ctx; one that
// came before it was made cancels ctx at once. One context at a time. A null
// watcher makes it do nothing, for runs without one (tests in-process).
class CancelOnSignal {
 public:
  CancelOnSignal(SignalWatcher* watcher, clock::Context& ctx);
  ~CancelOnSignal();
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

 private:
  SignalWatcher* watcher_;
};

// A window that a signal must not cut, such as a sent COMMIT up to the record
// of what it did: while any hold lives, signals are kept back; when the last
// one ends, a signal that came meanwhile cancels the attached context. Holds
// may nest. onSignal, when given, answers at once every signal that arrives
// while this is the innermost hold with one: it is called with the signal on
// the watcher's thread (so it must only do something brief, such as print a
// line), and never after the hold has ended. A null watcher makes it do
// nothing.
class SignalHold {
 public:
  explicit SignalHold(SignalWatcher* watcher,
                      std::function<void(int sig)> onSignal = nullptr);
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // Ends the hold now, for a window after which the run must stop rather
  // than go on: when it was the last hold and a signal came while it lived,
  // that signal becomes the run's interrupt (interruptedBy), as if it had
  // come this moment, and cancels the attached context. Returns that signal,
  // or 0 (an outer hold still lives, no signal came, or no watcher). The
  // destructor then does nothing. Call it at most once.
  int endAsInterrupt();

 private:
  // Ends the hold once; the signal that came meanwhile when this was the
  // last hold (it then cancels the context), or 0. asInterrupt also makes
  // it the run's interrupt.
  int end(bool asInterrupt);

  SignalWatcher* watcher_;
  std::function<void(int)> onSignal_;
};

}  // namespace platform::process
