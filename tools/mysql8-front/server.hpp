#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace front {

struct HandshakeResponse;

struct Settings {
  // The one account: its name and password, on the front and on the backend.
  std::string user;
  std::string password;
  std::string backendHost = "127.0.0.1";
  int backendPort = 3307;
  // Warm: the account is in the authentication cache from the start, as on a
  // server that has seen the account log in since its last restart.
  bool warmCache = false;
  // The method the greeting proposes; another than caching_sha2_password
  // makes every client that follows it go through an auth switch.
  std::string greetingPlugin = "caching_sha2_password";
  // A session that sees no traffic this long is told 4031 and closed; 0:
  // never.
  std::chrono::milliseconds idleTimeout{0};
  // Set on the backend session after the login, as a server configured with
  // this sql_mode would start its sessions; empty: the backend's own.
  std::string sqlMode;
  bool hasSqlMode = false;
  // Where the public key that it holds is written as PEM once it listens,
  // for a client to pin; empty: nowhere.
  std::string publicKeyFile;
  // The rogue: above 0, the key handed out on request (to a client on the
  // full path, or to sha256_password) is another one, of this many bits,
  // made at start, and a password sent under it is read with it. Its
  // private key is written to rogueKeyFile, for a test to read with it too.
  int rogueKeyBits = 0;
  std::string rogueKeyFile;
  // After the client's first answer it is asked to switch to this method
  // ("mysql_old_password": the bare pre-4.1 request), whatever it offered;
  // empty: as MySQL 8.0 does. mysql_clear_password logs in a client whose
  // clear password matches; any other method is answered with 1045 once the
  // client has said what it would.
  std::string switchTo;
  // Every packet a client sends during its login is appended here, one
  // line each ("recv HEX", the header included), after a line with the
  // login's nonce ("nonce HEX"); empty: not recorded.
  std::string captureFile;
};

// Accepts MySQL clients on a listening socket, logs each in as MySQL 8.0
// does, logs in to the backend itself and then relays the session's bytes
// unchanged both ways. One line per login and per idle disconnect goes to
// standard output.
class Server {
 public:
  Server(Settings settings, int listenFd);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts until the process ends.
  void serve();
  // Forgets every cached account, as FLUSH PRIVILEGES or a restart does.
  void flushCache();
  // Every session that is idle now, or as soon as it is, gets 4031 and is
  // closed, as if its idle timeout had passed.
  void timeOutIdleSessions();

 private:
  struct session;
  void handle(session& s);
  bool login(session& s);
  bool backendLogin(session& s, uint32_t caps, uint32_t maxPacket,
                    uint8_t charset, const std::string& database,
                    std::string& okPayload, std::string& errPayload);
  bool finishLogin(session& s, uint8_t seq, const std::string& what,
                   uint32_t caps, const HandshakeResponse& resp);
  void capture(const std::string& line);
  void relay(session& s);
  void reap();
  void log(const std::string& line);

  Settings settings_;
  int listen_;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
  std::string publicPem_;
  // What is handed out: key_ and publicPem_, or the rogue's.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> sent_;
  std::string sentPem_;
  std::mutex mu_;
  std::map<std::string, std::string> cache_;  // user -> SHA256(SHA256(pw))
  std::list<std::unique_ptr<session>> sessions_;
  std::atomic<uint32_t> nextId_{8};
  std::atomic<uint64_t> kicks_{0};
};

}  // namespace front
