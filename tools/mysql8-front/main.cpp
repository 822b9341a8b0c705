// A MySQL 8.0 server as far as the login goes, for tests: clients are greeted
// and logged in the way MySQL 8.0 does it (caching_sha2_password with its
// fast and its full path, the RSA public key handed out over plain TCP, an
// auth switch for a client that offers another method, error 1045 for a
// wrong password), then the front logs in to a backend MariaDB itself and
// relays the session byte for byte. It can end idle sessions with MySQL's
// error 4031. It writes its public key for a client to pin
// (--public-key-file), and it can play the rogue that takes a server's
// place: hand out a key of its own (--rogue-key-bits, its private key in
// --rogue-key-file) and read the password sent under it, or ask the client
// to switch to another method (--switch-to), recording every packet the
// client sends in its login (--capture).
//
//   mysql8-front --user NAME [--listen-fd FD | --port N] [--ready-file PATH]
//                [--backend HOST:PORT] [--cache cold|warm]
//                [--greeting-plugin NAME] [--idle-timeout-ms N]
//                [--sql-mode MODES] [--public-key-file PATH]
//                [--rogue-key-bits N --rogue-key-file PATH]
//                [--switch-to NAME] [--capture PATH]
//
// The account's password (the same on the backend) comes from the
// environment variable MYSQL8_FRONT_PASSWORD, never from the command line.
// Once it listens, the port number is written to the ready file. SIGUSR1
// ends every idle session with 4031 (as an idle timeout would), SIGHUP
// empties the authentication cache (as FLUSH PRIVILEGES or a restart does),
// SIGTERM and SIGINT stop it.
#include "tests/support/loopback.hpp"
#include "tools/mysql8-front/server.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int usage() {
  std::fputs(
      "usage: mysql8-front --user NAME [--listen-fd FD | --port N] "
      "[--ready-file PATH] [--backend HOST:PORT] [--cache cold|warm] "
      "[--greeting-plugin NAME] [--idle-timeout-ms N] [--sql-mode MODES] "
      "[--public-key-file PATH] [--rogue-key-bits N --rogue-key-file PATH] "
      "[--switch-to NAME] [--capture PATH]\n",
      stderr);
  return 2;
}

bool toInt(const std::string& s, int& out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  out = std::stoi(s);
  return true;
}

// Only mode names and commas: the value is put into a statement.
bool plainModes(const std::string& s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '_' || c == ',';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt{{"--backend", "127.0.0.1:3307"},
                                         {"--cache", "cold"}};
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
    opt[name] = argv[++i];
  }
  front::Settings s;
  s.user = opt["--user"];
  const char* password = std::getenv("MYSQL8_FRONT_PASSWORD");
  s.password = password != nullptr ? password : "";
  if (s.user.empty()) return usage();
  const std::string backend = opt["--backend"];
  size_t colon = backend.rfind(':');
  if (colon == std::string::npos ||
      !toInt(backend.substr(colon + 1), s.backendPort)) {
    return usage();
  }
  s.backendHost = backend.substr(0, colon);
  if (opt["--cache"] != "cold" && opt["--cache"] != "warm") return usage();
  s.warmCache = opt["--cache"] == "warm";
  if (opt.count("--greeting-plugin")) {
    s.greetingPlugin = opt["--greeting-plugin"];
  }
  if (opt.count("--idle-timeout-ms")) {
    int ms = 0;
    if (!toInt(opt["--idle-timeout-ms"], ms)) return usage();
    s.idleTimeout = std::chrono::milliseconds(ms);
  }
  if (opt.count("--sql-mode")) {
    if (!plainModes(opt["--sql-mode"])) return usage();
    s.sqlMode = opt["--sql-mode"];
    s.hasSqlMode = true;
  }

  s.publicKeyFile = opt["--public-key-file"];
  if (opt.count("--rogue-key-bits")) {
    if (!toInt(opt["--rogue-key-bits"], s.rogueKeyBits) ||
        s.rogueKeyBits < 512) {
      return usage();
    }
  }
  s.rogueKeyFile = opt["--rogue-key-file"];
  s.switchTo = opt["--switch-to"];
  s.captureFile = opt["--capture"];

  int fd = -1;
  if (opt.count("--listen-fd")) {
    if (!toInt(opt["--listen-fd"], fd)) return usage();
  } else {
    int port = 0;
    if (opt.count("--port") && !toInt(opt["--port"], port)) return usage();
    fd = support::ListenLoopback(port);
    if (fd < 0) {
      std::perror("mysql8-front: listen");
      return 1;
    }
  }
  sockaddr_in bound{};
  socklen_t n = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n) != 0) {
    std::perror("mysql8-front: listening socket");
    return 1;
  }

  // The signals are taken by one thread; every other thread blocks them.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGUSR1, SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  front::Server server(s, fd);
  std::thread signals([&server, set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGUSR1) {
        server.timeOutIdleSessions();
      } else if (sig == SIGHUP) {
        server.flushCache();
      } else {
        std::fflush(stdout);
        _exit(0);
      }
    }
  });
  signals.detach();

  if (opt.count("--ready-file")) {
    std::ofstream ready(opt["--ready-file"] + ".tmp");
    ready << ntohs(bound.sin_port) << "\n";
    ready.close();
    std::rename((opt["--ready-file"] + ".tmp").c_str(),
                opt["--ready-file"].c_str());
  }
  server.serve();
  return 1;
}
