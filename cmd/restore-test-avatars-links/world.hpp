#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/fs.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mysql.hpp"
#include "platform/process/signals.hpp"

#include <chrono>

namespace restore {

// The outside world of one run; main builds the real one, tests their own.
// The command never talks to the object store, so there is no transport.
struct world {
  const platform::env::Environment& env;  // IM_ENV and IM_DB_DSN
  const platform::clock::Clock& clock;    // the run's deadline starts from it
  platform::mysql::Connector& db;  // opens the pool; opening does not connect
  const platform::fs::Root& root;  // "/" in production
  platform::io::Output& out;
  platform::io::Output& err;
  // How long the run may take from the moment the pool is opened.
  std::chrono::nanoseconds runLimit = std::chrono::seconds(600);
  // SIGINT, SIGTERM and SIGHUP cancel the run context through it; null in
  // runs that take no signals (tests in-process).
  platform::process::SignalWatcher* signals = nullptr;
};

}  // namespace restore
