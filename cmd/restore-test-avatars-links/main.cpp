#include "cmd/restore-test-avatars-links/run.hpp"

#include "platform/mysql/mariadb.hpp"
#include "platform/process/process.hpp"
#include "platform/process/signals.hpp"

#include <cstdio>
#include <exception>
#include <signal.h>

int main(int argc, char** argv) {
  // Before anything opens a descriptor, holds a secret or starts a library:
  // a closed standard output must not become the database socket, and a core
  // file or a same-user trace must not read the DSN's password.
  if (!platform::process::Secure().ok()) {
    std::fputs("cannot secure the process before the run\n", stderr);
    return 1;
  }
  // A closed standard output must end the run with the write's error line,
  // not kill the process halfway.
  signal(SIGPIPE, SIG_IGN);
  // Before any other thread exists, so that every thread leaves the
  // interrupts to the watcher.
  auto signals = platform::process::SignalWatcher::Start();
  if (!signals.ok()) {
    std::fputs("cannot watch for interrupts before the run\n", stderr);
    return 1;
  }
  try {
    platform::mysql::LibraryGuard mysqlLibrary;
    platform::ProcessEnvironment env;
    platform::SteadyClock clock;
    platform::mysql::MariaDbConnector db;
    platform::fs::Root root("/");
    platform::FdOutput out(1, "/dev/stdout");
    platform::FdOutput err(2, "/dev/stderr");
    restore::world w{env, clock, db, root, out, err};
    w.signals = signals->get();
    return restore::run(std::vector<std::string>(argv, argv + argc), w);
  } catch (const std::exception&) {
    // The exception's text may hold anything; the operator gets a fixed line.
    std::fputs("internal error\n", stderr);
    return 1;
  }
}
