#include "cmd/check-test-avatars-cos/run.hpp"

#include "platform/http/curl_transport.hpp"
#include "platform/mysql/mariadb.hpp"
#include "platform/process/startup.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  auto signals = platform::process::PrepareForRun();
  if (!signals.ok()) {
    std::fprintf(stderr, "%s\n", signals.error().message().c_str());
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
    check::world w{env, clock, db, http, root, out, err};
    w.signals = signals->get();
    return check::run(std::vector<std::string>(argv, argv + argc), w);
  } catch (const std::exception&) {
    // The exception's text may hold anything; the operator gets a fixed line.
    std::fputs("internal error\n", stderr);
    return 1;
  }
}
