#pragma once

#include "platform/clock/clock.hpp"
#include "platform/io/output.hpp"
#include "platform/process/signals.hpp"

#include <chrono>
#include <mutex>
#include <string>

namespace fixturelinks {

// Where a run's holds take their signals and answer them: the run's signal
// watcher (null in runs that take no signals, such as tests in-process) and
// its standard error.
struct SignalAnswers {
  platform::process::SignalWatcher* watcher = nullptr;
  platform::io::Output* err = nullptr;
};

// A window that an interrupt must not cut: an object from its upload to the
// proof that it is public, a sent COMMIT up to the record and report of what
// it did. While it lives, every catchable signal that would end the process
// is kept back, and each one is answered at once on err with one line:
// "SIGINT received: " and what the run is doing, as the hold was last told
// (doing names what the run finishes and the time it stops by at the latest,
// LatestStop). A second signal is answered the same way and cuts nothing
// short. When the hold ends, a signal that came meanwhile cancels the run
// context, so the next operation fails at once; stop() instead makes it the
// run's interrupt, for a window after which the run goes no further. Holds
// may nest; the innermost one answers. Nothing is held or said when
// answers has no watcher. Not movable: make it in place (std::optional).
class SignalHold {
 public:
  SignalHold(const SignalAnswers& answers, std::string doing);
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // What a signal is answered with from now on.
  void say(std::string doing);
  // Ends the hold. When a signal came while it lived (and no outer hold
  // lives), the run stops: that signal is then the run's interrupt, the one
  // the frame's interrupt line names, and the run context is cancelled.
  // Returns that signal, or 0 to go on. At most once.
  int stop();

 private:
  void answer(int sig);

  platform::io::Output* err_;
  std::mutex mu_;
  std::string doing_;
  // Last, so that it ends (and the watcher lets go of answer) first.
  platform::process::SignalHold hold_;
};

// "HH:MM:SS": the local time by which a run whose remaining work takes at
// most bound has stopped, that is bound from now, or the end of ctx when
// that comes first.
std::string LatestStop(
    const platform::clock::Context& ctx,
    std::chrono::nanoseconds bound = std::chrono::nanoseconds::max());

}  // namespace fixturelinks
