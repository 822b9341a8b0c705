#pragma once

#include "platform/clock/clock.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/fs.hpp"
#include "platform/http/transport.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mysql.hpp"
#include "platform/process/signals.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace check {

// The outside world of one run; main builds the real one, tests their own.
// The command only reads: every HTTP request goes through a transport that
// refuses all but GET, whatever transport is handed in here.
struct world {
  const platform::env::Environment&
      env;                              // IM_ENV, IM_DB_DSN and the two secrets
  const platform::clock::Clock& clock;  // the run's deadline starts from it
  platform::mysql::Connector& db;   // opens the pool; opening does not connect
  platform::http::Transport& http;  // the object store and the legacy host
  const platform::fs::Root& root;   // "/" in production
  platform::io::Output& out;        // the JSON report
  platform::io::Output& err;        // the lines for a person and the verdict
  // How long the run may take from the moment the pool is opened.
  // The check's own bound, well within a run's ten minutes: each request has
  // its own, and a silent host is asked once.
  std::chrono::nanoseconds runLimit = std::chrono::seconds(120);
  // SIGINT, SIGTERM and SIGHUP cancel the run context through it; null in
  // runs that take no signals (tests in-process).
  platform::process::SignalWatcher* signals = nullptr;
};

// One whole run: args are the process arguments, program name first.
// Returns the exit status: 0 for a consistent state (ready to migrate,
// migrated and verified, restored) or a help request, 1 when blocked or when
// the check could not run, 2 after an option complaint.
int run(const std::vector<std::string>& args, world& w);

}  // namespace check
