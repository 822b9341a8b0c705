#include "tools/mysql8-front/server.hpp"

#include "tests/support/loopback.hpp"
#include "tools/mysql8-front/protocol.hpp"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace front {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* ServerVersion = "8.0.36";
constexpr const char* Sha2 = "caching_sha2_password";
constexpr const char* Native = "mysql_native_password";
// The collation id of utf8mb4_0900_ai_ci, the default of MySQL 8.0.
constexpr uint8_t Utf8mb4General0900 = 255;
constexpr uint16_t StatusAutocommit = 2;

// What a MySQL 8.0 server offers, less what the front cannot carry through
// to its backend: TLS, compression, query attributes, optional result-set
// metadata, zstd and multi-factor authentication.
constexpr uint32_t FrontCapabilities =
    LongPassword | FoundRows | LongFlag | ConnectWithDb | NoSchema | Odbc |
    LocalFiles | IgnoreSpace | Protocol41 | Interactive | IgnoreSigpipe |
    Transactions | Reserved | SecureConnection | MultiStatements |
    MultiResults | PsMultiResults | PluginAuth | ConnectAttrs |
    PluginAuthLenencData | CanHandleExpiredPasswords | SessionTrack |
    DeprecateEof;

// The bits that change how the command phase's packets look; the backend
// session must be made with exactly these, as the client negotiated them.
constexpr uint32_t FormatCapabilities =
    FoundRows | LongFlag | Protocol41 | Transactions | MultiStatements |
    MultiResults | PsMultiResults | SessionTrack | DeprecateEof | LocalFiles |
    IgnoreSpace | NoSchema;

// The fast-auth and full-auth markers of caching_sha2_password's
// AuthMoreData packets, and the client's request for the public key.
constexpr char FastAuthSuccess = 3;
constexpr char PerformFullAuthentication = 4;
constexpr char RequestPublicKey = 2;

// One deadline covers all reads of the client's login; backendLogin starts a second one of the
// same length for its own reads.
constexpr auto LoginLimit = 10s;
// A session counts as idle once nothing has moved for this long.
constexpr auto Quiet = 50ms;

// Tries each resolved address in turn and returns the first socket that connects, or -1 when the
// name does not resolve or no address answers. The caller owns the descriptor.
int connectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) !=
      0) {
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    // Without this reset, a failure on the last address would return a descriptor that is already
    // closed.
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd >= 0) {
    int on = 1;
    // Relayed packets are often small; without this they could wait for the peer's acknowledgement
    // of earlier ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

// The text for the host part of the denial message. "localhost" stays when the peer has no IP
// address, as on a Unix socket, or cannot be asked.
std::string peerHost(int fd) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  char text[INET6_ADDRSTRLEN] = "localhost";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    if (a.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text,
                sizeof text);
    } else if (a.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text,
                sizeof text);
    }
  }
  return text;
}

std::string accessDenied(const std::string& user, const std::string& host,
                         bool withPassword) {
  return ErrPacket(1045, "28000",
                   "Access denied for user '" + user + "'@'" + host +
                       "' (using password: " + (withPassword ? "YES" : "NO") +
                       ")");
}

void freeKey(EVP_PKEY* k) { EVP_PKEY_free(k); }

std::string pemOf(EVP_PKEY* key, bool withPrivate) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  int ok = !bio ? 0
           : withPrivate
               ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                          nullptr, nullptr)
               : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) throw std::runtime_error("cannot write a key");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Written whole under a temporary name, then renamed, so that a reader
// never sees a part of it.
void writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The password the client sent under the public key: RSA-OAEP (SHA-1, as
// MySQL uses), then XOR with the nonce repeated, ending in a NUL.
std::optional<std::string> decryptPassword(EVP_PKEY* key,
                                           const std::string& sealed,
                                           const std::string& nonce) {
  // A null hash setting is not needed: OAEP uses SHA-1 unless told otherwise. Any failure from
  // here on gives nullopt, which login treats like a wrong password.
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
      EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
    return std::nullopt;
  }
  size_t n = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  // With a null output this call only reports the largest size the plaintext can have; the second
  // call stores the real length in n, hence the resize after it.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, in, sealed.size()) <= 0) {
    return std::nullopt;
  }
  std::string plain(n, '\0');
  if (EVP_PKEY_decrypt(ctx.get(),
                       reinterpret_cast<unsigned char*>(plain.data()), &n, in,
                       sealed.size()) <= 0) {
    return std::nullopt;
  }
  plain.resize(n);
  // The client masks the NUL along with the password: "abc" arrives as four bytes, each XORed with
  // nonce bytes 0 to 3, and comes out as "abc" plus NUL. The nonce must not be empty, as its size
  // is the divisor.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonce.size()];
  if (plain.empty() || plain.back() != '\0') return std::nullopt;
  plain.pop_back();
  return plain;
}

}  // namespace

// One client connection with its thread. It owns its four descriptors; wake is a pipe whose read
// end relay polls, so that another thread can interrupt the wait.
struct Server::session {
  int client = -1;
  int backend = -1;
  int wake[2] = {-1, -1};
  uint32_t id = 0;
  uint64_t seenKicks = 0;
  std::thread thread;
  std::atomic<bool> finished{false};

  ~session() {
    // The join comes before the closes, because the thread still uses these descriptors and a
    // closed number could be handed out again for another connection.
    if (thread.joinable()) thread.join();
    for (int fd : {client, backend, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

Server::Server(Settings settings, int listenFd)
    : settings_(std::move(settings)),
      listen_(listenFd),
      key_(EVP_RSA_gen(2048), freeKey),
      sent_(nullptr, freeKey) {
  if (!key_) throw std::runtime_error("cannot make an RSA key");
  publicPem_ = pemOf(key_.get(), false);
  if (settings_.rogueKeyBits > 0) {
    sent_.reset(EVP_RSA_gen(static_cast<unsigned>(settings_.rogueKeyBits)));
    if (!sent_) throw std::runtime_error("cannot make the rogue's RSA key");
    sentPem_ = pemOf(sent_.get(), false);
    if (!settings_.rogueKeyFile.empty()) {
      writeWhole(settings_.rogueKeyFile, pemOf(sent_.get(), true));
    }
  } else {
    sentPem_ = publicPem_;
  }
  if (!settings_.publicKeyFile.empty()) {
    writeWhole(settings_.publicKeyFile, publicPem_);
  }
  if (settings_.warmCache) {
    cache_[settings_.user] = Sha256(Sha256(settings_.password));
  }
}

Server::~Server() {
  std::list<std::unique_ptr<session>> all;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto& s : sessions_) {
      ::shutdown(s->client, SHUT_RDWR);
      if (s->backend >= 0) ::shutdown(s->backend, SHUT_RDWR);
    }
    // The list is emptied under the lock but destroyed after it is released. Destroying a session
    // joins its thread, which may itself be waiting for mu_ in login or log.
    all.swap(sessions_);
  }
}

void Server::log(const std::string& line) {
  std::lock_guard<std::mutex> l(mu_);
  std::cout << line << std::endl;
}

void Server::capture(const std::string& line) {
  if (settings_.captureFile.empty()) return;
  std::lock_guard<std::mutex> l(mu_);
  FILE* f = std::fopen(settings_.captureFile.c_str(), "ae");
  if (f == nullptr) return;
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

void Server::flushCache() {
  {
    std::lock_guard<std::mutex> l(mu_);
    cache_.clear();
  }
  log("cache-flushed");
}

void Server::timeOutIdleSessions() {
  // The counter goes up before the pipes are written, so a relay that wakes finds the new value. A
  // session still logging in is covered too: relay compares the counter with the value taken at
  // accept.
  ++kicks_;
  std::lock_guard<std::mutex> l(mu_);
  for (auto& s : sessions_) {
    // The byte's value has no meaning. If the pipe is full, a wake-up is already pending and the
    // failed write loses nothing.
    char b = 1;
    (void)!::write(s->wake[1], &b, 1);
  }
}

void Server::reap() {
  // Finished sessions are moved here and destroyed after the lock is released, so their joins do
  // not hold up the others.
  std::list<std::unique_ptr<session>> done;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void Server::serve() {
  for (;;) {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that left before being accepted is no reason to stop; any
      // other error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    reap();
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto s = std::make_unique<session>();
    s->client = fd;
    s->id = nextId_++;
    s->seenKicks = kicks_;
    // Both ends must be non-blocking: relay drains the pipe until a read fails, and
    // timeOutIdleSessions writes while holding mu_. On failure the session's destructor closes the
    // client.
    if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) continue;
    // The session lives on the heap, so this reference stays valid when the pointer moves into the
    // list.
    session& ref = *s;
    {
      std::lock_guard<std::mutex> l(mu_);
      sessions_.push_back(std::move(s));
    }
    ref.thread = std::thread([this, &ref] {
      handle(ref);
      ::shutdown(ref.client, SHUT_RDWR);
      // Descriptors are closed only when the session is reaped, at a later accept or in the
      // destructor. The shutdowns let both peers see the end now; finished is set last because the
      // session may be destroyed from then on.
      if (ref.backend >= 0) ::shutdown(ref.backend, SHUT_RDWR);
      ref.finished = true;
    });
  }
}

void Server::handle(session& s) {
  if (login(s)) relay(s);
}

bool Server::login(session& s) {
  const auto until = Clock::now() + LoginLimit;
  const std::string host = peerHost(s.client);
  Greeting g;
  g.version = ServerVersion;
  g.connectionId = s.id;
  g.nonce = NewNonce();
  g.capabilities = FrontCapabilities;
  g.charset = Utf8mb4General0900;
  g.status = StatusAutocommit;
  g.plugin = settings_.greetingPlugin;
  if (!WritePacket(s.client, 0, WriteGreeting(g))) return false;
  capture("nonce " + hex(g.nonce));
  // Every packet of the client's, recorded as it came.
  auto readClient = [&]() {
    auto p = ReadPacket(s.client, until);
    if (p) {
      std::string header;
      PutInt(header, p->payload.size(), 3);
      header.push_back(static_cast<char>(p->seq));
      capture("recv " + hex(header + p->payload));
    }
    return p;
  };

  auto first = readClient();
  if (!first) return false;
  uint8_t seq = first->seq + 1;
  auto resp = ParseHandshakeResponse(first->payload);
  if (!resp) {
    (void)WritePacket(s.client, seq, ErrPacket(1043, "08S01", "Bad handshake"));
    log("login result=bad-handshake");
    return false;
  }
  const uint32_t caps = resp->capabilities & FrontCapabilities;
  std::string what = "login user=" + resp->user +
                     " offered=" + (resp->plugin.empty() ? "-" : resp->plugin);

  if (!settings_.switchTo.empty()) {
    what += " switch-to=" + settings_.switchTo;
    std::string ask = "\xfe";
    if (settings_.switchTo != "mysql_old_password") {
      ask += settings_.switchTo;
      ask.push_back('\0');
      ask += g.nonce;
      ask.push_back('\0');
    }
    if (!WritePacket(s.client, seq, ask)) return false;
    bool ok = false;
    // A key request (sha256_password's 1, caching_sha2_password's 2) gets
    // the key handed out; the first other packet is the client's answer.
    for (int round = 0; round < 3; ++round) {
      auto p = readClient();
      if (!p) {
        log(what + " result=client-left");
        return false;
      }
      seq = p->seq + 1;
      if (p->payload == "\x01" || p->payload == "\x02") {
        if (!WritePacket(s.client, seq++, "\x01" + sentPem_)) return false;
        continue;
      }
      if (settings_.switchTo == "mysql_clear_password") {
        std::string clear = p->payload;
        if (!clear.empty() && clear.back() == '\0') clear.pop_back();
        ok = resp->user == settings_.user &&
             SameSecret(clear, settings_.password);
      }
      break;
    }
    if (!ok) {
      (void)WritePacket(s.client, seq, accessDenied(resp->user, host, true));
      log(what + " result=denied");
      return false;
    }
    return finishLogin(s, seq, what, caps, *resp);
  }

  std::string scramble = resp->auth;
  bool switched = false;
  if (resp->plugin != Sha2) {
    // The account's method is caching_sha2_password: a client that offered
    // another is asked to start again with it, on the same nonce.
    std::string ask = "\xfe";
    ask += Sha2;
    ask.push_back('\0');
    ask += g.nonce;
    ask.push_back('\0');
    if (!WritePacket(s.client, seq, ask)) return false;
    auto again = readClient();
    if (!again) return false;
    seq = again->seq + 1;
    scramble = again->payload;
    switched = true;
  }
  what += std::string(" switch=") + (switched ? "yes" : "no");

  const bool isUser = resp->user == settings_.user;
  std::string stored;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = cache_.find(resp->user);
    if (it != cache_.end()) stored = it->second;
  }
  bool ok = false;
  bool keyRequest = false;
  std::string path;
  if (isUser && settings_.password.empty() && scramble.empty()) {
    ok = true;
    path = "empty";
  } else if (isUser && !stored.empty() &&
             Sha2Matches(scramble, stored, g.nonce)) {
    if (!WritePacket(s.client, seq++, std::string{'\x01', FastAuthSuccess})) {
      return false;
    }
    ok = true;
    path = "fast";
  } else {
    // Not in the cache, or not matching it: the password itself is needed.
    path = "full";
    if (!WritePacket(s.client, seq++,
                     std::string{'\x01', PerformFullAuthentication})) {
      return false;
    }
    const std::string sofar = what + " path=full key-request=";
    auto next = readClient();
    if (!next) {
      log(sofar + "no result=client-left");
      return false;
    }
    seq = next->seq + 1;
    if (next->payload == std::string(1, RequestPublicKey)) {
      keyRequest = true;
      if (!WritePacket(s.client, seq++, "\x01" + sentPem_)) return false;
      next = readClient();
      if (!next) {
        log(sofar + "yes result=client-left");
        return false;
      }
      seq = next->seq + 1;
    }
    // Over plain TCP only an RSA-sealed password is taken; a clear one
    // would be refused by MySQL on an insecure connection too. The rogue
    // reads it with its own key, and lets the client in when it could.
    auto plain = decryptPassword(sent_ ? sent_.get() : key_.get(),
                                 next->payload, g.nonce);
    ok = isUser && plain && SameSecret(*plain, settings_.password);
    if (ok) {
      std::lock_guard<std::mutex> l(mu_);
      cache_[resp->user] = Sha256(Sha256(settings_.password));
    }
  }
  what += " path=" + path + " key-request=" + (keyRequest ? "yes" : "no");
  if (!ok) {
    (void)WritePacket(s.client, seq,
                      accessDenied(resp->user, host, !scramble.empty()));
    log(what + " result=denied");
    return false;
  }
  return finishLogin(s, seq, what, caps, *resp);
}

bool Server::finishLogin(session& s, uint8_t seq, const std::string& what,
                         uint32_t caps, const HandshakeResponse& resp) {
  std::string okPayload, errPayload;
  if (!backendLogin(s, caps, resp.maxPacket, resp.charset,
                    resp.hasDatabase ? resp.database : "", okPayload,
                    errPayload)) {
    if (errPayload.empty()) {
      errPayload = ErrPacket(2013, "HY000", "Lost connection to backend");
    }
    (void)WritePacket(s.client, seq, errPayload);
    log(what + " result=backend-refused");
    return false;
  }
  if (!WritePacket(s.client, seq, okPayload)) return false;
  log(what + " result=ok");
  return true;
}

// Opens the backend connection and logs in with the configured account. On success okPayload holds
// the backend's OK; on failure errPayload holds an error for the client or stays empty.
bool Server::backendLogin(session& s, uint32_t caps, uint32_t maxPacket,
                          uint8_t charset, const std::string& database,
                          std::string& okPayload, std::string& errPayload) {
  const auto until = Clock::now() + LoginLimit;
  s.backend = connectTo(settings_.backendHost, settings_.backendPort);
  if (s.backend < 0) return false;
  auto first = ReadPacket(s.backend, until);
  if (!first) return false;
  auto g = ParseGreeting(first->payload);
  if (!g) return false;
  // Leaves the format bits that the client negotiated and the backend lacks. If DeprecateEof is
  // one, bit 24 remains and the login is refused, since relayed results would not have the form
  // the client expects.
  if ((caps & FormatCapabilities & ~g->capabilities) != 0) {
    errPayload =
        ErrPacket(1043, "08S01", "backend lacks a negotiated capability");
    return false;
  }
  HandshakeResponse r;
  // Connection attributes are not forwarded, so their bit goes; ConnectWithDb returns below only
  // with a database name. The three added bits are what the native login by plugin name relies on.
  r.capabilities = (caps & ~(ConnectAttrs | Ssl | Compress | ConnectWithDb |
                             PluginAuthLenencData)) |
                   Protocol41 | SecureConnection | PluginAuth;
  if (!database.empty()) {
    r.capabilities |= ConnectWithDb;
    r.database = database;
  }
  r.maxPacket = maxPacket;
  r.charset = charset;
  r.user = settings_.user;
  r.auth = NativeScramble(settings_.password, g->nonce);
  r.plugin = Native;
  if (!WritePacket(s.backend, first->seq + 1, WriteHandshakeResponse(r))) {
    return false;
  }
  for (;;) {
    auto p = ReadPacket(s.backend, until);
    if (!p || p->payload.empty()) return false;
    const char kind = p->payload[0];
    if (kind == '\x00') {
      okPayload = p->payload;
      break;
    }
    if (kind == '\xff') {
      errPayload = p->payload;
      return false;
    }
    if (kind != '\xfe') return false;
    // An auth switch from the backend: only its native method is spoken.
    size_t end = p->payload.find('\0', 1);
    // With mysql_native_password the NUL is at index 22, so the name is the 21 characters from
    // index 1 and the nonce starts at 23. Its trailing NUL must go, or the scramble would be
    // computed over one byte too many.
    if (end == std::string::npos) return false;
    if (p->payload.substr(1, end - 1) != Native) return false;
    std::string nonce = p->payload.substr(end + 1);
    while (!nonce.empty() && nonce.back() == '\0') nonce.pop_back();
    if (!WritePacket(s.backend, p->seq + 1,
                     NativeScramble(settings_.password, nonce))) {
      return false;
    }
  }
  // hasSqlMode decides, not the text. This runs before the client gets its OK, so the reply is
  // consumed here and cannot mix with the client's own results.
  if (settings_.hasSqlMode) {
    std::string q = "\x03SET SESSION sql_mode='" + settings_.sqlMode + "'";
    if (!WritePacket(s.backend, 0, q)) return false;
    auto p = ReadPacket(s.backend, until);
    if (!p || p->payload.empty() || p->payload[0] != '\x00') return false;
  }
  return true;
}

// Copies bytes both ways until a side closes, an error occurs or the session has been idle too
// long.
void Server::relay(session& s) {
  auto last = Clock::now();
  bool kicked = false;
  char buf[65536];
  for (;;) {
    if (kicks_ != s.seenKicks) {
      s.seenKicks = kicks_;
      // Stays set while traffic continues, so a busy session is ended at its first quiet moment.
      kicked = true;
    }
    const auto quiet = Clock::now() - last;
    std::optional<Clock::duration> wait;
    // If the last byte moved 20 ms ago, 30 ms remain. Below, the shorter of this and the idle
    // timeout wins; with neither, wait stays empty and poll blocks without limit.
    if (kicked) wait = quiet >= Quiet ? Clock::duration(0) : Quiet - quiet;
    if (settings_.idleTimeout.count() > 0) {
      Clock::duration left = quiet >= settings_.idleTimeout
                                 ? Clock::duration(0)
                                 : settings_.idleTimeout - quiet;
      wait = wait ? std::min(*wait, left) : left;
    }
    if (wait && *wait == Clock::duration(0)) {
      // What MySQL 8.0.24 and later send when wait_timeout ends a session.
      (void)WritePacket(
          s.client, 0,
          ErrPacket(4031, "HY000",
                    "The client was disconnected by the server because of "
                    "inactivity. See wait_timeout and interactive_timeout for "
                    "configuring this behavior."));
      log("idle-timeout connection=" + std::to_string(s.id));
      return;
    }
    pollfd fds[3] = {
        {s.client, POLLIN, 0}, {s.backend, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    int timeout = -1;
    if (wait) {
      // Rounded up: a remainder of 0.4 ms cut to 0 would make the loop spin until the time had
      // passed.
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
    }
    int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (fds[2].revents) {
      char drain[64];
      // Unread bytes would make every following poll return at once.
      while (::read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read as well, so data still buffered is passed on before recv
      // reports the end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? s.client : s.backend;
      int to = i == 0 ? s.backend : s.client;
      ssize_t got = ::recv(from, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      if (!support::SendAll(to, buf, static_cast<size_t>(got))) return;
      // Traffic in either direction restarts the idle clock.
      last = Clock::now();
    }
  }
}

}  // namespace front
