#pragma once

#include "platform/clock/clock.hpp"
#include "platform/io/output.hpp"
#include "platform/process/signals.hpp"

#include <chrono>
#include <mutex>
#include <optional>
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

// The window of one object from the request that changes it (its upload, or
// the grant of public read) to the proof that its public URL serves it, which
// no interrupt may split: cut there, the object would stay stored but
// private. A signal is answered with "finishing KEY (STEPS); the run stops
// after it, by HH:MM:SS at the latest", STEPS being what is left of the
// object's work ("its upload, ACL and public check") and the time bound from
// the window's start, or the run's end when sooner (LatestStop). Signals are
// held and stop() ends the window as for SignalHold; not movable either.
class ObjectWindow {
 public:
  ObjectWindow(const SignalAnswers& answers,
               const platform::clock::Context& ctx, std::string key,
               std::chrono::nanoseconds bound, const std::string& steps);

  // What is left of the object's work from now on.
  void left(const std::string& steps);
  // As SignalHold::stop.
  int stop();

 private:
  std::string line(const std::string& steps) const;

  std::string key_;
  std::string stopBy_;
  SignalHold hold_;
};

// The window around a COMMIT that an interrupt must not cut, up to the record
// and the report of what it did: a committed run always leaves both. It opens
// right before the COMMIT is sent (SwitchLinks in transaction.hpp), answering
// a signal with CommitWaitLine; once the COMMIT is answered, with "the links
// are " links ", and the run is " afterwards "; it ends by itself when they
// are done, or at HH:MM:SS at the latest" (LatestStop). It is held until it
// ends: declare it before SwitchLinks, in the scope that writes the report.
// links is what the commit does to them ("switched", "put back"), afterwards
// what the run does after it ("checking them and writing result.json and its
// report").
class CommitWindow {
 public:
  CommitWindow(const SignalAnswers& answers, std::string links,
               std::string afterwards);

  // Right before the COMMIT is sent.
  void open(const platform::clock::Context& ctx);
  // Once the COMMIT is answered; nothing when the window was never opened.
  void committed(const platform::clock::Context& ctx);

 private:
  SignalAnswers answers_;
  std::string links_;
  std::string afterwards_;
  std::optional<SignalHold> hold_;
};

// What a SignalHold says while the COMMIT waits for the server: the run
// keeps waiting, because leaving then would make the outcome unknown, with
// the local time at which the run context ends. links is what the commit
// does to them ("switched", "put back"): "the run is waiting for the
// database to answer its COMMIT, and the links may already be switched; it
// ends by itself when the answer comes, or at HH:MM:SS at the latest".
std::string CommitWaitLine(const platform::clock::Context& ctx,
                           const std::string& links);

}  // namespace fixturelinks
