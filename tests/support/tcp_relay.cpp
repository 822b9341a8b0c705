#include "tests/support/tcp_relay.hpp"

#include "tests/support/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace support {
namespace {

// Without this, Nagle's algorithm could delay the small packets the relay passes on.
void noDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Capability bits of the client's handshake response.
constexpr uint32_t ConnectWithDb = 0x8;
constexpr uint32_t Protocol41 = 0x200;
constexpr uint32_t Ssl = 0x800;
constexpr uint32_t SecureConnection = 0x8000;
constexpr uint32_t PluginAuthLenencData = 0x200000;

// Where the NUL-terminated field that starts at at ends, or npos.
size_t endOfString(const std::string& p, size_t at) {
  return at < p.size() ? p.find('\0', at) : std::string::npos;
}

// Where the auth response that starts at at ends (its length as the
// capabilities say it is given), or npos.
size_t endOfAuth(const std::string& p, size_t at, uint32_t caps) {
  if (at >= p.size()) return std::string::npos;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  uint64_t len = 0;
  size_t head = 1;
  if (caps & PluginAuthLenencData) {
    const unsigned char b = byte(at);
    // A first byte below 0xfb is the length itself; 0xfc, 0xfd and 0xfe announce 2, 3 or 8
    // little-endian bytes. So fc 2c 01 gives 0x2c + 0x100 = 300 with a head of 3 bytes.
    const size_t width = b < 0xfb ? 0 : b == 0xfc ? 2 : b == 0xfd ? 3 : 8;
    if (b == 0xfb || b == 0xff || at + 1 + width > p.size()) {
      return std::string::npos;
    }
    len = width == 0 ? b : 0;
    for (size_t i = 0; i < width; ++i)
      len |= uint64_t{byte(at + 1 + i)} << 8 * i;
    head = 1 + width;
  } else if (caps & SecureConnection) {
    len = byte(at);
  } else {
    const size_t end = endOfString(p, at);
    return end == std::string::npos ? end : end + 1;
  }
  // Written as a subtraction because an 8-byte length could overflow a sum; the checks above
  // ensure that at + head is at most p.size().
  if (len > p.size() - at - head) return std::string::npos;
  return at + head + len;
}

}  // namespace

struct TcpRelay::connection {
  int client = -1;
  int server = -1;
  std::thread up;
  std::thread down;
  // Set when the next bytes from the server answer the packet whose answer
  // must be lost.
  std::atomic<bool> swallowReply{false};
  // Set while a packet is kept back: what else the client sends waits in
  // pending, behind it. Guarded, with pending and login, by the relay's mu_,
  // which every send to the server holds too, so that the held packet goes
  // out before anything the client sent after it.
  bool holding = false;
  std::string pending;
  bool login = true;
  std::atomic<int> finished{0};

  // Ends both sides at once; the threads see their sockets close.
  void kill() {
    // A zero linger time makes the later close discard unsent data. The sockets are only shut down
    // here, which wakes blocked reads but keeps the descriptor numbers from being reused while a
    // pump still uses them.
    linger l{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  ~connection() {
    if (up.joinable()) up.join();
    if (down.joinable()) down.join();
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
};

TcpRelay::TcpRelay(int upstreamPort, bool mysqlFraming, int listenFd)
    : upstreamPort_(upstreamPort), mysql_(mysqlFraming), listen_(listenFd) {
  if (listen_ < 0) {
    listen_ = ListenLoopback(0);
    if (listen_ < 0) throw std::runtime_error("relay: cannot listen");
  }
  port_ = LocalPort(listen_);
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay: pipe");
  // Started last, since acceptLoop uses listen_ and wake_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  char b = 0;
  (void)!::write(wake_[1], &b, 1);
  acceptor_.join();
  // With the acceptor gone, nothing is added or reaped any more. mu_ is not held, because clear()
  // joins pumps that may still need it in intercept.
  for (auto& c : connections_) c->kill();
  connections_.clear();
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpRelay::renameLoginDatabase(std::string from, std::string to) {
  std::lock_guard<std::mutex> lock(mu_);
  loginDatabase_.emplace(std::move(from), std::move(to));
}

bool TcpRelay::rewriteLogin(std::string& packet) const {
  if (!loginDatabase_) return true;
  const std::pair<std::string, std::string> names = *loginDatabase_;
  // The payload: capabilities (4 bytes), the largest packet (4), the
  // character set (1), 23 reserved bytes, the user, the auth response, the
  // database when ConnectWithDb is set, and more that is passed on as it is.
  std::string p = packet.substr(4);
  if (p.size() < 32) {
    ADD_FAILURE() << "relay: a login packet of " << p.size() << " bytes";
    return false;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(p.data());
  const uint32_t caps =
      b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  if (caps & Ssl) {
    ADD_FAILURE() << "relay: the client asks for TLS, and the relay can "
                     "rename its database only in a plain login";
    return false;
  }
  if (!(caps & Protocol41) || !(caps & ConnectWithDb)) return true;
  const size_t user = endOfString(p, 32);
  const size_t db = user == std::string::npos ? std::string::npos
                                              : endOfAuth(p, user + 1, caps);
  const size_t dbEnd = endOfString(p, db);
  if (dbEnd == std::string::npos) {
    ADD_FAILURE() << "relay: a login packet that cannot be read";
    return false;
  }
  if (p.compare(db, dbEnd - db, names.first) != 0) return true;
  p.replace(db, dbEnd - db, names.second);
  if (p.size() > 0xffffff) return false;
  packet.resize(4);
  packet[0] = static_cast<char>(p.size() & 0xff);
  packet[1] = static_cast<char>((p.size() >> 8) & 0xff);
  packet[2] = static_cast<char>((p.size() >> 16) & 0xff);
  packet += p;
  return true;
}

void TcpRelay::arm(RelayTrigger t) {
  std::lock_guard<std::mutex> lock(mu_);
  trigger_ = std::move(t);
  seen_ = 0;
  fired_ = false;
}

bool TcpRelay::fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

bool TcpRelay::waitFired(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return fired_; });
}

int TcpRelay::accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

void TcpRelay::dropAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : connections_) c->kill();
}

bool TcpRelay::release() {
  std::lock_guard<std::mutex> lock(mu_);
  if (held_ == nullptr) return false;
  connection& c = *std::exchange(held_, nullptr);
  const bool sent = SendAll(c.server, heldPacket_.data(), heldPacket_.size());
  heldPacket_.clear();
  // Only now is the client's next packet passed on, after the held one.
  c.holding = false;
  if (sent && !forward(c)) c.kill();
  return sent;
}

void TcpRelay::reapFinished() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    // Joining under mu_ cannot deadlock: a pump raises finished as its last step, after its last
    // use of the mutex.
    if ((*it)->finished == 2) {
      // Otherwise release() would follow a pointer to a destroyed connection; now it returns
      // false.
      if (held_ == it->get()) held_ = nullptr;
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void TcpRelay::acceptLoop() {
  for (;;) {
    // The one-second limit lets finished connections be reaped even when no client arrives.
    pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, 1000) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    reapFinished();
    if (!(p[0].revents & POLLIN)) continue;
    int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ConnectLoopback(upstreamPort_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    noDelay(client);
    noDelay(server);
    auto c = std::make_unique<connection>();
    c->client = client;
    c->server = server;
    connection& ref = *c;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;  // c closes both sockets
      ++accepted_;
      connections_.push_back(std::move(c));
    }
    // ref stays valid without the lock, since only this thread reaps and the destructor joins it
    // before clearing the list.
    ref.up = std::thread([this, &ref] { clientToServer(ref); });
    ref.down = std::thread([this, &ref] { serverToClient(ref); });
  }
}

bool TcpRelay::intercept(connection& c, const std::string& packet) {
  if (!trigger_ || packet.find(trigger_->match, 4) == std::string::npos) {
    return false;
  }
  if (++seen_ != trigger_->nth) return false;
  const RelayAction action = trigger_->action;
  if (action != RelayAction::DropAfterReply) fired_ = true;
  cv_.notify_all();
  switch (action) {
    case RelayAction::Drop:
      c.kill();
      return true;
    case RelayAction::DropAfterReply:
      c.swallowReply = true;
      return false;
    case RelayAction::Hold:
      c.holding = true;
      held_ = &c;
      heldPacket_ = packet;
      return true;
  }
  return true;
}

bool TcpRelay::forward(connection& c) {
  while (!c.holding && c.pending.size() >= 4) {
    const auto* h = reinterpret_cast<const unsigned char*>(c.pending.data());
    const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
    if (c.pending.size() < 4 + len) break;
    std::string packet = c.pending.substr(0, 4 + len);
    c.pending.erase(0, 4 + len);
    if (std::exchange(c.login, false) && !rewriteLogin(packet)) {
      c.kill();
      return false;
    }
    if (intercept(c, packet)) continue;
    if (!SendAll(c.server, packet.data(), packet.size())) return false;
  }
  return true;
}

void TcpRelay::clientToServer(connection& c) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!mysql_) {
      if (!SendAll(c.server, buf, static_cast<size_t>(n))) break;
      continue;
    }
    // A held connection keeps what the client still sends, in order, until
    // the client hangs up or release() sends the held packet on.
    std::lock_guard<std::mutex> lock(mu_);
    c.pending.append(buf, static_cast<size_t>(n));
    if (!forward(c)) break;
  }
  // The server sees the client go, and rolls back whatever it left open.
  ::shutdown(c.server, SHUT_RDWR);
  ++c.finished;
}

void TcpRelay::serverToClient(connection& c) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(c.server, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c.swallowReply) {
      // The server has acted on the packet; its answer is lost with the
      // connection.
      c.kill();
      {
        // Set after the kill, so whoever waits for fired_ finds the connection already shut down.
        std::lock_guard<std::mutex> lock(mu_);
        fired_ = true;
      }
      cv_.notify_all();
      break;
    }
    if (!SendAll(c.client, buf, static_cast<size_t>(n))) break;
  }
  ::shutdown(c.client, SHUT_RDWR);
  ++c.finished;
}

}  // namespace support
