/*
 * Runs the libcurl transport against a small TLS server inside the test process, so that timing,
 * broken connections and the exact bytes of a request can be checked. Each test gives TlsServer a
 * handler that writes raw HTTP; the server's thread accepts a connection, reads one request,
 * records it for seen() and then calls the handler. Meanwhile the test thread calls send, directly
 * or through Client, and compares the outcome with what the server saw. Handlers run on the
 * server's thread, so data they share with the test must be atomic or set before the first
 * request.
 */
#include "platform/http/curl_transport.hpp"

#include "platform/http/client.hpp"

#include "tests/support/sandbox.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using support::BucketHost;

// At namespace scope, so libcurl is set up before main and thus before a test starts its server
// thread.
CurlGlobal curlLibrary;

// A one-connection-at-a-time TLS server on loopback whose answers the test
// writes by hand, so that it can stall, stream without end or redirect.
class TlsServer {
 public:
  struct Seen {
    std::string head;  // request line and headers
    std::string body;
  };
  // Writes the answer; may block until stopping() turns true.
  using Handler = std::function<void(SSL*, const Seen&)>;

  TlsServer(const std::string& cert, const std::string& key, Handler handler)
      : handler_(std::move(handler)) {
    // A client that hangs up mid-answer must fail the write, not end the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "cannot load " << cert;
    }
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it back
    // for url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_, 8);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because loop() uses the listening socket and the TLS context at once.
    thread_ = std::thread([this] { loop(); });
  }

  // An idle loop notices stop_ within its 20 ms poll, and a blocked handler has to watch
  // stopping(), or the join never returns. The join comes before the two releases because the
  // thread uses both until it ends.
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path,
                  const char* host = BucketHost) const {
    return std::string("https://") + host + ":" + std::to_string(port_) + path;
  }
  bool stopping() const { return stop_; }
  int connections() const { return connections_; }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before the handshake, so connections() includes clients that refuse the
      // certificate, while seen() lists only requests read in full.
      ++connections_;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        Seen s;
        if (readRequest(ssl, s)) {
          {
            // The lock covers only the push, as the handler may block for as long as the server
            // lives and seen() must not wait for it. Recording first also means that a client
            // holding its answer can rely on its request being in seen().
            std::lock_guard<std::mutex> lock(mu_);
            seen_.push_back(s);
          }
          handler_(ssl, s);
        }
        // Sends close_notify to end the session properly. After dropConnection it can no longer
        // reach the client, which is what the broken-answer test needs.
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(fd);
    }
  }

  // Reads up to the blank line, then as much body as Content-Length asks for. One read can return
  // the end of the headers together with the start of the body, so the bytes past the blank line
  // are kept. Returns false if the client leaves before the request is complete.
  static bool readRequest(SSL* ssl, Seen& s) {
    std::string data;
    char buf[16384];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    // Keeps the line end of the last header but not the blank line, so a search for "\r\nName:
    // value\r\n" also finds the last header. The body starts after all four bytes of the
    // separator.
    s.head = data.substr(0, end + 2);
    s.body = data.substr(end + 4);
    size_t want = 0;
    // The name is matched with exactly this spelling, and 16 is the length of "Content-Length: ".
    // Without the header, want stays 0 and no more body is read.
    if (auto at = s.head.find("Content-Length: "); at != std::string::npos) {
      want = std::stoul(s.head.substr(at + 16));
    }
    while (s.body.size() < want) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      s.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards seen_, which the server's thread fills while the test thread copies it.
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// The result is dropped: a write fails once the client has left, and the tests judge by what the
// client got.
void write(SSL* ssl, const std::string& s) {
  SSL_write(ssl, s.data(), static_cast<int>(s.size()));
}

std::string cert() { return support::SandboxTlsCert(); }
std::string key() { return support::SandboxTlsKey(); }

// Leaves the limit for error bodies at its default, which the 404 case of the body limit test
// depends on.
Limits limits(std::chrono::milliseconds timeout, size_t maxBody) {
  Limits l;
  l.timeout = timeout;
  l.maxBody = maxBody;
  return l;
}

// Error texts may name the failure, never the request.
void expectAnonymous(const error::Error& e, const TlsServer& s) {
  EXPECT_EQ(e.message().find(BucketHost), std::string::npos) << e.message();
  EXPECT_EQ(e.message().find(std::to_string(s.port())), std::string::npos)
      << e.message();
  // Part of the wrong host name used in the test of unverified peers, which differs from
  // BucketHost.
  EXPECT_EQ(e.message().find("sorane"), std::string::npos) << e.message();
}

TEST(CurlTransport, StopsReadingAtTheBodyLimit) {
  REQUIRE_SANDBOX();
  std::atomic<size_t> sent{0};
  TlsServer server(cert(), key(), [&](SSL* ssl, const TlsServer::Seen& s) {
    if (s.head.find("GET /error") == 0) {
      write(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\n" +
                     std::string(5000, 'e'));
      return;
    }
    if (s.head.find("GET /exact") == 0) {
      write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                     std::string(1000, 'x'));
      return;
    }
    // A body far larger than anyone should read, sent until the peer leaves.
    write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
    std::string chunk(16384, 'x');
    while (!server.stopping() &&
           SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) > 0) {
      sent += chunk.size();
    }
  });
  clock::SteadyClock clock;
  clock::Context ctx(clock, 30s);
  CurlTransport t;

  auto start = std::chrono::steady_clock::now();
  // Once a piece of the body does not fit, onBody keeps what still fits and returns a short count.
  // That makes curl stop with a write error, which answer() turns back into success because
  // truncated is set.
  auto big =
      t.send(ctx, {"GET", server.url("/big"), {}, ""}, limits(20s, 1000));
  ASSERT_TRUE(big.ok()) << big.error().message();
  // Far below the 20 s time limit, so the transfer ended because of the body limit and not the
  // clock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(big->body, std::string(1000, 'x'));
  EXPECT_TRUE(big->truncated);

  // A body of exactly 1000 bytes fits the limit of 1000, so onBody accepts every piece and
  // truncated stays false.
  auto exact =
      t.send(ctx, {"GET", server.url("/exact"), {}, ""}, limits(20s, 1000));
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 1000u);
  EXPECT_FALSE(exact->truncated);

  // An error answer is read under its own, larger limit.
  auto error =
      t.send(ctx, {"GET", server.url("/error"), {}, ""}, limits(20s, 10));
  ASSERT_TRUE(error.ok()) << error.error().message();
  EXPECT_EQ(error->status, 404);
  EXPECT_EQ(error->body.size(), 5000u);
  EXPECT_FALSE(error->truncated);

  // The server takes one connection at a time, so the answers to the later requests show that the
  // /big handler has returned and the count is final. 64 MiB leaves ample room for data buffered
  // in the sockets, yet is far below the 1000000000 bytes announced.
  EXPECT_LT(sent.load(), 64u << 20) << "the transfer went on after the limit";
}

// Ends the connection under the TLS session: with a FIN and no close_notify,
// or with a reset (a zero linger time on the socket that dup2 replaces).
void dropConnection(SSL* ssl, bool reset) {
  int fd = SSL_get_fd(ssl);
  if (!reset) {
    shutdown(fd, SHUT_RDWR);
    return;
  }
  // Linger on with zero seconds makes the kernel send a reset when the socket is closed.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  // dup2 closes the connection behind fd and puts an unconnected socket in its place, so loop()
  // still has a valid descriptor of its own to close afterwards.
  int spare = socket(AF_INET, SOCK_STREAM, 0);
  dup2(spare, fd);
  close(spare);
}

TEST(CurlTransport, AnswerWhoseBodyBreaksOffComesBackMarked) {
  REQUIRE_SANDBOX();
  TlsServer server(cert(), key(), [&](SSL* ssl, const TlsServer::Seen& s) {
    // The trailing space ties the match to the end of the path, so it covers /reset,
    // /missing/reset and /head/reset alike.
    const bool reset = s.head.find("/reset ") != std::string::npos;
    if (s.head.find("GET /whole") == 0) {
      write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" +
                     std::string(400, 'b'));
      return;
    }
    if (s.head.find("GET /head") == 0) {
      write(ssl, "HTTP/1.1 200 OK\r\nContent-Len");
    } else {
      const char* status =
          s.head.find("GET /missing") == 0 ? "404 Not Found" : "200 OK";
      write(ssl, std::string("HTTP/1.1 ") + status +
                     "\r\nContent-Length: 1000\r\n\r\n" +
                     std::string(400, 'b'));
    }
    // Gives the client time to read what was sent, since a reset can discard bytes that have
    // arrived but are still unread.
    std::this_thread::sleep_for(100ms);
    dropConnection(ssl, reset);
  });
  clock::SteadyClock clock;
  clock::Context ctx(clock, 30s);
  CurlTransport t;
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"/fin", 200},
      {"/reset", 200},
      {"/missing/fin", 404},
      {"/missing/reset", 404},
  };
  for (const auto& c : cases) {
    // The limit of 2000 is above the announced 1000 bytes, so the body ends at 400 because of the
    // lost connection and not because it was cut at the limit.
    auto r =
        t.send(ctx, {"GET", server.url(c.path), {}, ""}, limits(10s, 2000));
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_TRUE(r->bodyFailed) << c.path;
    EXPECT_EQ(r->body, std::string(400, 'b')) << c.path;
  }
  // Before the headers are complete there is no answer to hand back.
  for (const char* path : {"/head/fin", "/head/reset"}) {
    auto r = t.send(ctx, {"GET", server.url(path), {}, ""}, limits(10s, 2000));
    // The status line did arrive, but without the blank line headersDone stays false, and answer()
    // returns an error however curl ended.
    ASSERT_FALSE(r.ok()) << path;
    expectAnonymous(r.error(), server);
  }
  // A whole answer is not marked.
  auto whole =
      t.send(ctx, {"GET", server.url("/whole"), {}, ""}, limits(10s, 2000));
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(whole->body, std::string(400, 'b'));
  EXPECT_FALSE(whole->bodyFailed);
}

TEST(CurlTransport, HandsARedirectBackWithoutFollowingIt) {
  REQUIRE_SANDBOX();
  // The redirect target needs the server's port, known only once it is constructed. The pointer is
  // set before the first request, so before the handler first reads it.
  TlsServer* self = nullptr;
  TlsServer server(cert(), key(), [&](SSL* ssl, const TlsServer::Seen&) {
    write(ssl, "HTTP/1.1 302 Found\r\nLocation: " + self->url("/elsewhere") +
                   "\r\nContent-Length: 0\r\n\r\n");
  });
  self = &server;
  clock::SteadyClock clock;
  clock::Context ctx(clock, 30s);
  CurlTransport t;
  // The second round goes through the multi handle kept from the first. Exactly two recorded
  // requests, both for /start, show that neither redirect was followed.
  for (int i = 0; i < 2; ++i) {
    auto r =
        t.send(ctx, {"GET", server.url("/start"), {}, ""}, limits(10s, 100));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, 302);
    // The server wrote "Location", so this also checks that the lookup ignores case.
    EXPECT_EQ(r->header("location"), server.url("/elsewhere"));
  }
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) EXPECT_EQ(s.head.find("GET /start "), 0u);
}

TEST(CurlTransport, ContextEndsAStalledRequestAtOnce) {
  REQUIRE_SANDBOX();
  // The handler holds the server's only thread until the server is destroyed. The first request
  // therefore waits for an answer, while later ones connect through the listen queue and already
  // stall in the TLS handshake.
  TlsServer server(cert(), key(), [&](SSL*, const TlsServer::Seen&) {
    while (!server.stopping()) std::this_thread::sleep_for(10ms);
  });
  clock::SteadyClock clock;
  CurlTransport t;
  auto req = Request{"GET", server.url("/stall"), {}, ""};

  {  // The deadline passes while the server says nothing.
    // send takes the smaller of the two times, here about 300 ms instead of 30 s. Either curl's
    // timer or the context check may notice the end first, so the error text is not compared.
    clock::Context ctx(clock, 300ms);
    auto start = std::chrono::steady_clock::now();
    auto r = t.send(ctx, req, limits(30s, 100));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    expectAnonymous(r.error(), server);
    EXPECT_LT(took, 1500ms);
  }
  {  // Cancelled from another thread.
    clock::Context ctx(clock, 60s);
    std::thread canceller([&] {
      std::this_thread::sleep_for(300ms);
      ctx.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = t.send(ctx, req, limits(30s, 100));
    auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "HTTP request cancelled");
    // The poll in perform() may sleep for up to 1000 ms. With the cancel at 300 ms, staying below
    // 800 ms takes the wakeup from ctx.watch and not just the next pass of the loop.
    EXPECT_LT(took, 800ms);
  }
  {  // The client's own time limit.
    clock::Context ctx(clock, 60s);
    // Now the client's 300 ms is the smaller time and the context is still running, so the error
    // says "timed out" rather than "cancelled".
    auto r = t.send(ctx, req, limits(300ms, 100));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "HTTP request timed out");
  }
  {  // A context that has already ended sends nothing.
    const int before = server.connections();
    clock::Context ctx(clock, 60s);
    ctx.cancel();
    auto r = t.send(ctx, req, limits(30s, 100));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(server.connections(), before);
  }
}

TEST(CurlTransport, SendsAPutBodyWithItsLengthAndNothingElse) {
  REQUIRE_SANDBOX();
  TlsServer server(cert(), key(), [&](SSL* ssl, const TlsServer::Seen&) {
    // The spaces after the value are there to be trimmed: the test expects "a".
    write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Reply: a  \r\n\r\n");
  });
  clock::SteadyClock clock;
  clock::Context ctx(clock, 30s);
  CurlTransport t;
  // 100 * 1024 is the 102400 expected in the header below, and more than the server's 16384-byte
  // buffer, so the server has to put the body together from several reads.
  const std::string body(100 * 1024, 'b');
  Client client(t, 10s);
  auto r = client.send(ctx,
                       {"PUT",
                        server.url("/o"),
                        {{"Content-Type", "image/png"},
                         {"Content-Length", std::to_string(body.size())},
                         {"x-cos-empty", ""}},
                        body},
                       0);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->header("X-Reply"), "a");
  auto get = client.get(ctx, server.url("/g"), 10);
  ASSERT_TRUE(get.ok()) << get.error().message();

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  const std::string& head = seen[0].head;
  EXPECT_EQ(head.find("PUT /o HTTP/1.1\r\n"), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 102400\r\n"), std::string::npos);
  // headerList passes an empty value to curl as "x-cos-empty;", since a colon with nothing after
  // it would remove the header. On the wire it becomes a name and a colon.
  EXPECT_NE(head.find("\r\nx-cos-empty:\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(seen[0].body, body);
  // A GET carries the Host header and nothing else.
  EXPECT_EQ(seen[1].head,
            "GET /g HTTP/1.1\r\nHost: " + std::string(BucketHost) + ":" +
                std::to_string(server.port()) + "\r\n");

  // The body has 2 bytes but the header says 1, so headerList refuses the request before a
  // connection is made.
  auto mismatch =
      t.send(ctx, {"PUT", server.url("/o"), {{"Content-Length", "1"}}, "ab"},
             limits(10s, 0));
  EXPECT_FALSE(mismatch.ok());
  // Sent as it stands, the line break in the value would start a second header, X-B.
  auto injected =
      t.send(ctx, {"GET", server.url("/o"), {{"X-A", "b\r\nX-B: c"}}, ""},
             limits(10s, 0));
  EXPECT_FALSE(injected.ok());
  // Still only the PUT and the GET from above: neither refused request reached the server.
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST(CurlTransport, RefusesPlainHttpAndUnverifiedPeers) {
  REQUIRE_SANDBOX();
  const std::string dir = support::SandboxDir();
  TlsServer rogue(dir + "/tls/rogue.crt", dir + "/tls/rogue.key",
                  [](SSL* ssl, const TlsServer::Seen&) {
                    write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                  });
  TlsServer good(cert(), key(), [](SSL* ssl, const TlsServer::Seen&) {
    write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  clock::SteadyClock clock;
  clock::Context ctx(clock, 30s);
  CurlTransport t;
  const std::string urls[] = {
      rogue.url("/x"),                           // a CA nobody trusts
      good.url("/x", "wrong-name.sorane.test"),  // a name the cert lacks
      "http://" + std::string(BucketHost) + ":" + std::to_string(good.port()) +
          "/x",
  };
  // The first two URLs fail in the TLS handshake, the third at curl's https-only setting. Each
  // error is checked against both servers, as the URLs use the ports of both.
  for (const std::string& u : urls) {
    auto r = t.send(ctx, {"GET", u, {}, ""}, limits(10s, 10));
    ASSERT_FALSE(r.ok()) << u;
    expectAnonymous(r.error(), good);
    expectAnonymous(r.error(), rogue);
  }
  EXPECT_TRUE(rogue.seen().empty());
  EXPECT_TRUE(good.seen().empty());
  // The same transport and server succeed once name and scheme are right, so the refusals above
  // come from the URLs, and failed transfers leave the kept multi handle usable.
  ASSERT_TRUE(
      t.send(ctx, {"GET", good.url("/x"), {}, ""}, limits(10s, 10)).ok());
}

}  // namespace
}  // namespace platform::http
