#include "fixturelinks/signal_hold.hpp"

#include <algorithm>
#include <utility>

namespace fixturelinks {

SignalHold::SignalHold(const SignalAnswers& answers, std::string doing)
    : err_(answers.err),
      doing_(std::move(doing)),
      hold_(answers.err != nullptr ? answers.watcher : nullptr,
            [this](int sig) { answer(sig); }) {}

void SignalHold::say(std::string doing) {
  std::lock_guard<std::mutex> lock(mu_);
  doing_ = std::move(doing);
}

int SignalHold::stop() { return hold_.endAsInterrupt(); }

void SignalHold::answer(int sig) {
  // On the watcher's thread: only the line, and nothing that waits.
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    line = platform::process::SignalName(sig) + " received: " + doing_ + "\n";
  }
  // Nothing more can be done when standard error itself fails.
  (void)err_->write(line);
}

std::string LatestStop(const platform::clock::Context& ctx,
                       std::chrono::nanoseconds bound) {
  return platform::clock::LocalTimeIn(std::min(ctx.remaining(), bound));
}

ObjectWindow::ObjectWindow(const SignalAnswers& answers,
                           const platform::clock::Context& ctx, std::string key,
                           std::chrono::nanoseconds bound,
                           const std::string& steps)
    : key_(std::move(key)),
      stopBy_(LatestStop(ctx, bound)),
      hold_(answers, line(steps)) {}

void ObjectWindow::left(const std::string& steps) { hold_.say(line(steps)); }

int ObjectWindow::stop() { return hold_.stop(); }

std::string ObjectWindow::line(const std::string& steps) const {
  return "finishing " + key_ + " (" + steps + "); the run stops after it, by " +
         stopBy_ + " at the latest";
}

CommitWindow::CommitWindow(const SignalAnswers& answers, std::string links,
                           std::string afterwards)
    : answers_(answers),
      links_(std::move(links)),
      afterwards_(std::move(afterwards)) {}

void CommitWindow::open(const platform::clock::Context& ctx) {
  hold_.emplace(answers_, CommitWaitLine(ctx, links_));
}

void CommitWindow::committed(const platform::clock::Context& ctx) {
  if (!hold_) return;
  hold_->say("the links are " + links_ + ", and the run is " + afterwards_ +
             "; it ends by itself when they are done, or at " +
             LatestStop(ctx) + " at the latest");
}

std::string CommitWaitLine(const platform::clock::Context& ctx,
                           const std::string& links) {
  return "the run is waiting for the database to answer its COMMIT, and the "
         "links may already be " +
         links + "; it ends by itself when the answer comes, or at " +
         LatestStop(ctx) + " at the latest";
}

}  // namespace fixturelinks
