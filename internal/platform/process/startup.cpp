/*
 * Secures the process, ignores two signals and starts the watcher, in that order, stopping at the
 * first failure and replacing its cause with a fixed line.
 */
#include "platform/process/startup.hpp"

#include "platform/process/process.hpp"

#include <signal.h>

namespace platform::process {

error::Result<std::unique_ptr<SignalWatcher>> PrepareForRun() {
  if (!Secure().ok()) {
    return error::Error("cannot secure the process before the run");
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  auto signals = SignalWatcher::Start();
  if (!signals.ok()) {
    return error::Error("cannot watch for interrupts before the run");
  }
  return signals;
}

}  // namespace platform::process
