#include "cmd/migrate-test-avatars-cos/run.hpp"

#include "platform/http/curl_transport.hpp"
#include "platform/mysql/mariadb.hpp"
#include "platform/process/process.hpp"
#include "platform/process/signals.hpp"

#include <cstdio>
#include <exception>
#include <signal.h>

int main(int argc, char** argv) {
  // Before anything opens a descriptor, holds a secret or starts a library:
  // a closed standard output must not become the database socket, a core
  // file or a same-user trace must not read the secrets, and libcurl must
  // not find a TLS key log to write.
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
    platform::http::CurlGlobal curlLibrary;
    platform::ProcessEnvironment env;
    platform::SteadyClock clock;
    platform::mysql::MariaDbConnector db;
    platform::http::CurlTransport http;
    platform::fs::Root root("/");
    platform::FdOutput out(1, "/dev/stdout");
    platform::FdOutput err(2, "/dev/stderr");
    migrate::world w{env, clock, db, http, root, out, err};
    w.signals = signals->get();
    return migrate::run(std::vector<std::string>(argv, argv + argc), w);
  } catch (const std::exception&) {
    // The exception's text may hold anything; the operator gets a fixed line.
    std::fputs("internal error\n", stderr);
    return 1;
  }
}
