#include "cmd/restore-test-avatars-links/run.hpp"

#include "platform/mysql/mariadb.hpp"

#include <cstdio>
#include <exception>
#include <signal.h>

int main(int argc, char** argv) {
  // A closed standard output must end the run with the write's error line,
  // not kill the process halfway.
  signal(SIGPIPE, SIG_IGN);
  try {
    platform::mysql::LibraryGuard mysqlLibrary;
    platform::ProcessEnvironment env;
    platform::SteadyClock clock;
    platform::mysql::MariaDbConnector db;
    platform::fs::Root root("/");
    platform::FdOutput out(1, "/dev/stdout");
    platform::FdOutput err(2, "/dev/stderr");
    restore::world w{env, clock, db, root, out, err};
    return restore::run(std::vector<std::string>(argv, argv + argc), w);
  } catch (const std::exception&) {
    // The exception's text may hold anything; the operator gets a fixed line.
    std::fputs("internal error\n", stderr);
    return 1;
  }
}
