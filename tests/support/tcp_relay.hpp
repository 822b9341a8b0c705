#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace support {

// What the relay does to the client packet that a trigger picks.
enum class RelayAction {
  // The connection dies (both sides closed) before the packet reaches the
  // server.
  Drop,
  // The packet reaches the server; the connection dies as soon as the server
  // answers, so the client never sees the answer.
  DropAfterReply,
  // The packet is kept back and the client waits; what it sends meanwhile
  // waits behind it. The connection to the server ends only when the client
  // hangs up, unless release() sends the packet on, and then the rest.
  Hold,
};

// Picks the nth client packet (counted over all connections since arm())
// whose payload contains match. In the MariaDB protocol the statement text is
// visible in COM_QUERY ("COMMIT", "START TRANSACTION") and COM_STMT_PREPARE
// packets.
struct RelayTrigger {
  std::string match;
  int nth = 1;
  RelayAction action = RelayAction::Drop;
};

// A TCP relay on loopback in front of 127.0.0.1:upstreamPort. Bytes pass
// unchanged both ways; with mysqlFraming, the client's bytes are cut into
// MariaDB protocol packets (3-byte length, sequence byte, payload) so that a
// trigger can act on exactly one command. Each connection is served by two
// threads of its own; the destructor ends every connection. The connection
// to the server is made from the thread that made the relay, so from that
// thread's network namespace.
class TcpRelay {
 public:
  // listenFd: a listening socket the relay takes over (see
  // PrivateNetwork::listen); -1: a new one on 127.0.0.1 on a free port.
  TcpRelay(int upstreamPort, bool mysqlFraming, int listenFd = -1);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // With mysqlFraming: a client that logs in to the database from is logged
  // in to the database to instead (the name in its handshake response), so
  // that the server's DATABASE() is to while the client asked for from. A
  // client that asks for TLS instead fails the test and loses the
  // connection: the relay cannot read what follows. Set before the first
  // client connects.
  void renameLoginDatabase(std::string from, std::string to);
  // Replaces any earlier trigger and starts counting anew.
  void arm(RelayTrigger t);
  // True once the trigger has acted (for Hold: the packet is held).
  bool fired() const;
  bool waitFired(std::chrono::milliseconds timeout) const;
  // Connections accepted so far.
  int accepted() const;
  // Ends every open connection now (a held one too).
  void dropAll();
  // Sends a held packet on to the server and relays that connection as
  // before; false when none is held.
  bool release();

 private:
  struct connection;
  void acceptLoop();
  void clientToServer(connection& c);
  void serverToClient(connection& c);
  // True when the packet must not be forwarded; acts on it. mu_ is held.
  bool intercept(connection& c, const std::string& packet);
  // Passes the client's whole packets in c.pending on to the server, until
  // one is held; false when the connection failed. mu_ is held.
  bool forward(connection& c);
  // The client's first packet as the server must see it; false (the test
  // failed) when the login cannot be relayed. mu_ is held.
  bool rewriteLogin(std::string& packet) const;
  void reapFinished();

  int upstreamPort_;
  bool mysql_;
  std::optional<std::pair<std::string, std::string>> loginDatabase_;
  int listen_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<RelayTrigger> trigger_;
  int seen_ = 0;
  bool fired_ = false;
  int accepted_ = 0;
  bool stopping_ = false;
  connection* held_ = nullptr;
  std::string heldPacket_;
  std::list<std::unique_ptr<connection>> connections_;
};

}  // namespace support
