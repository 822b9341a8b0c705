/*
 * Runs the front as a child process and talks to it through files and signals. The constructor
 * turns the options into flags, starts the child and polls a ready file in the temporary directory
 * until the port appears there. What the front did is read back from its log and its capture file,
 * anew on each call. The two methods that send a signal then watch the log for a new line to learn
 * that the front has acted.
 */
#include "tests/support/mysql8_front.hpp"

#include "tests/support/scratch_db.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace support {

Mysql8Front::Mysql8Front(const FrontOptions& options) {
  const std::string ready = dir_.path() + "/ready";
  logPath_ = dir_.path() + "/front.log";
  std::vector<std::string> argv{
      MYSQL8_FRONT_BINARY,
      "--user",
      options.user.empty() ? ScratchDb::User() : options.user,
      "--cache",
      options.warmCache ? "warm" : "cold",
      "--ready-file",
      ready,
      "--public-key-file",
      publicKeyPath(),
      "--capture",
      dir_.path() + "/capture"};
  if (options.rogueKeyBits > 0) {
    argv.insert(argv.end(),
                {"--rogue-key-bits", std::to_string(options.rogueKeyBits),
                 "--rogue-key-file", rogueKeyPath()});
  }
  if (!options.switchTo.empty()) {
    argv.insert(argv.end(), {"--switch-to", options.switchTo});
  }
  if (!options.greetingPlugin.empty()) {
    argv.insert(argv.end(), {"--greeting-plugin", options.greetingPlugin});
  }
  if (options.idleTimeoutMs > 0) {
    argv.insert(argv.end(),
                {"--idle-timeout-ms", std::to_string(options.idleTimeoutMs)});
  }
  // An optional rather than a test for empty text: an empty sql_mode is passed on as a value, and
  // only nullopt leaves the flag out.
  if (options.sqlMode)
    argv.insert(argv.end(), {"--sql-mode", *options.sqlMode});
  int inherited = -1;
  // The constructor takes listenFd over: it is closed here even when the copy fails. The copy gets
  // number 3 or higher, clear of 0 to 2, which Background redirects in the child.
  if (options.listenFd >= 0) {
    // A copy without close-on-exec is what the child gets.
    inherited = fcntl(options.listenFd, F_DUPFD, 3);
    ::close(options.listenFd);
    if (inherited < 0) throw std::runtime_error("front: cannot pass socket");
    argv.insert(argv.end(), {"--listen-fd", std::to_string(inherited)});
  }
  // The password travels in the environment because a command line can be read by other users.
  // With no user given, options.password is ignored and the sandbox's account is used whole.
  process_ = std::make_unique<Background>(
      argv,
      std::map<std::string, std::string>{
          {"MYSQL8_FRONT_PASSWORD",
           options.user.empty() ? ScratchDb::Password() : options.password}},
      logPath_);
  // The child has its own copy since the fork; one kept here would hold the port open after the
  // front ends.
  if (inherited >= 0) ::close(inherited);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::string port = fakes::ReadFile(ready);
    if (!port.empty()) {
      port_ = std::stoi(port);
      break;
    }
    // wait(0) gives -1 while the child runs, so any other value means it ended before it was
    // ready, such as 127 when the binary could not be executed. After a throw this class's
    // destructor does not run, but process_ is still destroyed and kills the child.
    if (process_->wait(0) != -1 ||
        std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("mysql8-front did not start: " +
                               fakes::ReadFile(logPath_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Mysql8Front::~Mysql8Front() {
  // The front gets 10 s to end by itself; after that the destructor of process_ kills it. process_
  // is declared after dir_, so the child is gone before its directory is.
  if (process_ && process_->signal(SIGTERM)) process_->wait(10);
}

std::string Mysql8Front::dsn(const std::string& db) const {
  return ScratchDb::User() + ":" + ScratchDb::Password() +
         "@tcp(127.0.0.1:" + std::to_string(port_) + ")/" + db;
}

// Only the slash is escaped: /tmp/k.pem gives serverPubKey=%2Ftmp%2Fk.pem. The path must hold no
// other character with a meaning in a query string, such as & or %.
std::string PinParameter(const std::string& path) {
  std::string escaped;
  for (char c : path)
    escaped += c == '/' ? std::string("%2F") : std::string(1, c);
  return "serverPubKey=" + escaped;
}

std::string Mysql8Front::pin() const { return PinParameter(publicKeyPath()); }

std::vector<std::string> Mysql8Front::captured() const {
  std::vector<std::string> out;
  std::istringstream in(fakes::ReadFile(dir_.path() + "/capture"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Mysql8Front::lines() const {
  std::vector<std::string> out;
  std::istringstream in(fakes::ReadFile(logPath_));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Mysql8Front::logins() const {
  std::vector<std::string> out;
  for (const std::string& l : lines()) {
    // rfind from position 0 can match only at the start of the line, so this is a prefix test.
    if (l.rfind("login ", 0) == 0) out.push_back(l);
  }
  return out;
}

int Mysql8Front::idleTimeouts() const {
  int n = 0;
  for (const std::string& l : lines()) {
    if (l.rfind("idle-timeout ", 0) == 0) ++n;
  }
  return n;
}

bool Mysql8Front::timeOutIdleSessions() {
  // Counted before the signal, so that a line the front logs at once still counts as new. Without
  // a new line the loop gives up after 1000 rounds of 10 ms.
  int before = idleTimeouts();
  if (!process_->signal(SIGUSR1)) return false;
  for (int i = 0; i < 1000; ++i) {
    if (idleTimeouts() > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Mysql8Front::flushCache() {
  auto flushes = [this] {
    int n = 0;
    for (const std::string& l : lines()) n += l == "cache-flushed";
    return n;
  };
  int before = flushes();
  if (!process_->signal(SIGHUP)) return false;
  for (int i = 0; i < 1000; ++i) {
    if (flushes() > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace support
