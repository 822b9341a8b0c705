#pragma once

#include <functional>

namespace support {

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

 private:
  int ns_ = -1;
};

// Calls fn on a new thread with a mount namespace of its own and waits for
// it: what fn mounts (a small tmpfs over /www/backup, say) is seen by fn and
// the processes it starts, by nothing else, and goes away with the thread.
// Throws std::runtime_error when no namespace can be made; an exception fn
// throws is thrown again here.
void RunWithPrivateMounts(const std::function<void()>& fn);

}  // namespace support
