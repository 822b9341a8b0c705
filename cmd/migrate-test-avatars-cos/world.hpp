#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/fs.hpp"
#include "platform/http/transport.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mysql.hpp"
#include "platform/process/signals.hpp"

#include <chrono>

namespace migrate {

// The outside world of one run; main builds the real one, tests their own.
struct world {
  const platform::env::Environment&
      env;                              // IM_ENV, IM_DB_DSN and the two secrets
  const platform::clock::Clock& clock;  // the run's deadline starts from it
  platform::mysql::Connector& db;   // opens the pool; opening does not connect
  platform::http::Transport& http;  // both HTTP clients send through it
  const platform::fs::Root& root;   // "/" in production
  platform::io::Output& out;
  platform::io::Output& err;
  // How long the run may take from the moment the pool is opened.
  std::chrono::nanoseconds runLimit = std::chrono::seconds(600);
  // SIGINT, SIGTERM and SIGHUP cancel the run context through it; null in
  // runs that take no signals (tests in-process).
  platform::process::SignalWatcher* signals = nullptr;
};

}  // namespace migrate
