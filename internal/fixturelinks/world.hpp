#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/fs.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mysql.hpp"
#include "platform/process/signals.hpp"

#include <chrono>

namespace fixturelinks {

// The outside world of one run, the same parts for every command; main
// builds the real one, tests their own. A command that talks HTTP is handed
// its transport beside it.
struct World {
  // IM_ENV, IM_DB_DSN and, for the commands that reach the store, the two
  // secrets.
  const platform::env::Environment& env;
  const platform::clock::Clock& clock;    // the run's deadline starts from it
  platform::mysql::Connector& connector;  // opening the pool does not connect
  const platform::fs::Root& root;         // "/" in production
  platform::io::Output& out;
  platform::io::Output& err;
  // How long the run may take from the moment the pool is opened.
  std::chrono::nanoseconds runLimit = std::chrono::seconds(600);
  // Every catchable signal that would end the process cancels the run
  // context through it; null in runs that take no signals (tests in-process).
  platform::process::SignalWatcher* signals = nullptr;
};

}  // namespace fixturelinks
