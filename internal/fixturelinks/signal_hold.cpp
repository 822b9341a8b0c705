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

}  // namespace fixturelinks
