#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/fs.hpp"
#include "platform/http/transport.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mysql.hpp"
#include "platform/process/signals.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace publish {

// The outside world of one run; main builds the real one, tests their own.
// Whatever transport is handed in here, every request goes through one that
// lets only the batch's reads and public-read grants out.
struct world {
  const platform::env::Environment&
      env;                              // IM_ENV, IM_DB_DSN and the two secrets
  const platform::clock::Clock& clock;  // the run's deadline starts from it
  platform::mysql::Connector& db;   // opens the pool; opening does not connect
  platform::http::Transport& http;  // the object store and its public host
  const platform::fs::Root& root;   // "/" in production
  platform::io::Output& out;        // the JSON report
  platform::io::Output& err;        // the lines for a person
  // How long the run may take from the moment the pool is opened.
  std::chrono::nanoseconds runLimit = std::chrono::seconds(600);
  // SIGINT, SIGTERM and SIGHUP cancel the run context through it; null in
  // runs that take no signals (tests in-process).
  platform::process::SignalWatcher* signals = nullptr;
  // When a grant was made, for published.json.
  std::function<std::chrono::system_clock::time_point()> wallClock = [] {
    return std::chrono::system_clock::now();
  };
};

// One whole run: args are the process arguments, program name first.
// Returns the exit status: 0 when every private, byte-exact object of the
// batch is public and verified (or would be published, in a dry run), or
// there was none, and after a help request; 1 when any object blocks, or the
// run failed or was interrupted; 2 after an option complaint.
int run(const std::vector<std::string>& args, world& w);

}  // namespace publish
