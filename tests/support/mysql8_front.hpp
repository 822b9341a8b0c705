#pragma once

#include "tests/fakes/files.hpp"
#include "tests/support/process.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

// The DSN parameter that pins the server key held as PEM at path
// ("serverPubKey=%2F...").
std::string PinParameter(const std::string& path);

struct FrontOptions {
  // The account is in the front's authentication cache from the start (a
  // fast login); otherwise the first login takes the full path.
  bool warmCache = false;
  // The method the greeting proposes; empty: caching_sha2_password.
  std::string greetingPlugin;
  // Sessions idle this long are ended with error 4031; 0: never.
  int idleTimeoutMs = 0;
  // The sql_mode every backend session starts with; nullopt: the server's.
  std::optional<std::string> sqlMode;
  // A listening socket the front takes over (PrivateNetwork::listen); -1:
  // a new one on 127.0.0.1 on a free port.
  int listenFd = -1;
  // The rogue: above 0, it hands out a key of its own of this many bits
  // instead of the one it writes for pinning, and reads a password sent
  // under it.
  int rogueKeyBits = 0;
  // The method it asks every client to switch to; empty: none.
  std::string switchTo;
  // The account it logs in, the same on the backend; empty: the sandbox's
  // application account.
  std::string user;
  std::string password;
};

// The MySQL 8 front (tools/mysql8-front) as a child process in front of the
// sandbox's MariaDB, with the sandbox's application account unless told
// another. Starting waits
// until it listens; the destructor stops it.
class Mysql8Front {
 public:
  explicit Mysql8Front(const FrontOptions& options = {});
  ~Mysql8Front();
  Mysql8Front(const Mysql8Front&) = delete;
  Mysql8Front& operator=(const Mysql8Front&) = delete;

  int port() const { return port_; }
  // A Go-driver DSN for database db through the front.
  std::string dsn(const std::string& db) const;
  // The PEM file of the front's own public key, which a client pins (the
  // rogue hands out another), and the DSN parameter that pins it
  // ("serverPubKey=%2F...").
  std::string publicKeyPath() const { return dir_.path() + "/public_key.pem"; }
  std::string pin() const;
  // The private key of the rogue's key, as PEM.
  std::string rogueKeyPath() const { return dir_.path() + "/rogue.pem"; }
  // The login's nonces and the packets clients sent in their logins, as the
  // front recorded them ("nonce HEX", "recv HEX"), in order.
  std::vector<std::string> captured() const;
  // The login lines it logged so far ("login user=... switch=no path=full
  // key-request=yes result=ok"), in order.
  std::vector<std::string> logins() const;
  // The number of sessions it has ended with 4031.
  int idleTimeouts() const;
  // Ends every idle session with 4031 now, as an idle timeout would; waits
  // until at least one more has been ended, or 10 s.
  bool timeOutIdleSessions();
  // Empties the authentication cache, as a restart would; waits until done.
  bool flushCache();

 private:
  std::vector<std::string> lines() const;

  fakes::TempDir dir_;
  std::string logPath_;
  std::unique_ptr<Background> process_;
  int port_ = 0;
};

}  // namespace support
