#pragma once

#include <functional>
#include <memory>
#include <string>

namespace support {

class TcpRelay;

// A network namespace of its own with its loopback up, for a process that
// must find a relay, not the real service, at a fixed address such as
// 127.0.0.1:3307. Sockets that listen() makes live in it; run() calls a
// function on a thread inside it, so that a process started there (by
// RunProcess or Background) sees only this network. The rest of the test
// process, and every other test, keeps the sandbox's network.
class PrivateNetwork {
 public:
  // Throws std::runtime_error when no namespace can be made.
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // A listening TCP socket on 127.0.0.1:port inside the namespace, owned by
  // the caller (TcpRelay takes it). Throws when the port cannot be bound.
  int listen(int port) const;
  // Calls fn on a new thread inside the namespace and waits for it; an
  // exception fn throws is thrown again here.
  void run(const std::function<void()>& fn) const;
  // Moves the calling thread into the namespace for good (until it moves
  // again); the threads and processes it starts from then on are in it too.
  void enter() const;

 private:
  int ns_ = -1;
};

// The network of one test: while it lives, the thread that made it is in a
// PrivateNetwork of its own, so that the emulator's port 443 and the
// commands the test starts meet no other test's. Given a database, its
// 127.0.0.1:3307 is a relay to the sandbox's server (which still sees its
// clients come from 127.0.0.1) that logs every client asking for the
// database "im" in to database instead: each test has a database of its
// own that the commands know as "im". The destructor takes the thread back
// to the sandbox's network. A second one made while one lives replaces it,
// as a new test bed replaces the old one: the old one's destructor then
// leaves the thread where it is. Throws std::runtime_error when no
// namespace can be made or entered.
class TestNetwork {
 public:
  TestNetwork();
  explicit TestNetwork(const std::string& database);
  ~TestNetwork();
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

 private:
  explicit TestNetwork(const std::string* database);
  PrivateNetwork net_;
  std::unique_ptr<TcpRelay> db_;
};

// Calls fn on a new thread with a mount namespace of its own and waits for
// it: what fn mounts (a small tmpfs over /www/backup, say) is seen by fn and
// the processes it starts, by nothing else, and goes away with the thread.
// Throws std::runtime_error when no namespace can be made; an exception fn
// throws is thrown again here.
void RunWithPrivateMounts(const std::function<void()>& fn);

// Gives the calling thread, and every thread and process it starts from now
// on, a /www of its own for good: an empty tmpfs holding /www/backup, as the
// sandbox makes it, for a test that looks at the whole of /www or takes
// /www/backup away while other tests use theirs. A second call on the same
// thread does nothing. Throws std::runtime_error when no namespace can be
// made.
void UsePrivateWww();

}  // namespace support
