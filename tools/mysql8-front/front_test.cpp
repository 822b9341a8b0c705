// The MySQL 8 front against two independent clients: Debian's Go MySQL
// driver (its own caching_sha2_password code) and MariaDB Connector/C through
// the platform layer the command uses.
#include "platform/mysql/mariadb.hpp"

#include "tests/support/loopback.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"
#include "tools/mysql8-front/protocol.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using support::FrontOptions;
using support::Mysql8Front;
using support::ScratchDb;

// What one login through the front printed, and how the front logged it.
struct loginResult {
  std::string printed;  // the query's value, or "ERROR <number>"
  std::string logged;   // the front's last login line
};

enum class client { Go, ConnectorC };
const char* name(client c) { return c == client::Go ? "go" : "connector/c"; }

std::string withPassword(const std::string& dsn, const std::string& pw) {
  size_t colon = dsn.find(':');
  size_t at = dsn.find('@');
  return dsn.substr(0, colon + 1) + pw + dsn.substr(at);
}

loginResult loginOnce(client c, Mysql8Front& front, const std::string& dsn,
                      const std::string& query) {
  loginResult r;
  if (c == client::Go) {
    support::ProcessOptions o;
    o.env = {{"FRONT_DSN", dsn}};
    auto p = support::RunProcess({GO_CLIENT_BINARY, query}, o);
    r.printed = p.out.substr(0, p.out.find('\n'));
  } else {
    platform::clock::SteadyClock clock;
    platform::clock::Context ctx(clock, 30s);
    // The front's key pinned, as the full path over plain TCP needs; the
    // Go driver takes the key that the server sends.
    auto parsed = platform::mysql::ParseDsn(
        dsn + (dsn.find('?') == std::string::npos ? "?" : "&") + front.pin());
    if (!parsed.ok()) return r;
    auto db = platform::mysql::MariaDbConnector().open(*parsed);
    if (!db.ok()) return r;
    auto rows = (*db)->query(ctx, query, {});
    if (!rows.ok()) {
      // "sql: ... (error N)"
      const std::string& m = rows.error().message();
      size_t e = m.find("(error ");
      r.printed = e == std::string::npos
                      ? m
                      : "ERROR " + m.substr(e + 7, m.size() - e - 8);
    } else if ((*rows)->next()) {
      auto v = (*rows)->text(0);
      r.printed = v.ok() ? v.value() : "NULL";
    }
  }
  // The front writes its login line after the answer has gone out, so after
  // a refused login the line can trail the client's error by a moment.
  auto logins = front.logins();
  for (auto until = std::chrono::steady_clock::now() + 5s;
       logins.empty() && std::chrono::steady_clock::now() < until;
       logins = front.logins()) {
    std::this_thread::sleep_for(10ms);
  }
  if (!logins.empty()) r.logged = logins.back();
  return r;
}

FrontOptions warm() {
  FrontOptions o;
  o.warmCache = true;
  return o;
}

FrontOptions greeting(const std::string& plugin) {
  FrontOptions o;
  o.greetingPlugin = plugin;
  return o;
}

class Mysql8FrontTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
};

TEST_F(Mysql8FrontTest, GreetsAsMySql8WithoutMariaDbExtensions) {
  Mysql8Front front;
  int fd = support::ConnectLoopback(front.port());
  ASSERT_GE(fd, 0);
  auto p = front::ReadPacket(fd, std::chrono::steady_clock::now() + 5s);
  close(fd);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seq, 0);
  auto g = front::ParseGreeting(p->payload);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->version.rfind("8.0.", 0), 0u) << g->version;
  EXPECT_EQ(g->version.find("MariaDB"), std::string::npos);
  EXPECT_EQ(g->plugin, "caching_sha2_password");
  EXPECT_EQ(g->nonce.size(), 20u);
  // A MySQL server keeps CLIENT_LONG_PASSWORD set (MariaDB clears it to
  // announce its extensions) and the ten reserved bytes zero.
  EXPECT_TRUE(g->capabilities & front::LongPassword);
  EXPECT_TRUE(g->capabilities & front::PluginAuth);
  EXPECT_TRUE(g->capabilities & front::DeprecateEof);
  EXPECT_FALSE(g->capabilities & front::Ssl);
  size_t reserved = p->payload.find('\0') + 1 + 4 + 8 + 1 + 2 + 1 + 2 + 2 + 1;
  EXPECT_EQ(p->payload.substr(reserved, 10), std::string(10, '\0'));
}

TEST_F(Mysql8FrontTest, BothClientsTakeEachLoginPath) {
  ScratchDb db = ScratchDb::Fresh();
  const struct {
    const char* name;
    FrontOptions options;
    bool wrongPassword;
    std::string printed;
    std::string logged;  // the part of the front's login line after "offered="
  } cases[] = {
      {"cold cache: full path with the public-key request",
       {},
       false,
       db.name(),
       "caching_sha2_password switch=no path=full key-request=yes result=ok"},
      {"warm cache: fast path", warm(), false, db.name(),
       "caching_sha2_password switch=no path=fast key-request=no result=ok"},
      {"another method offered: auth switch, then the full path",
       greeting("mysql_native_password"), false, db.name(),
       "mysql_native_password switch=yes path=full key-request=yes "
       "result=ok"},
      {"wrong password on a cold cache",
       {},
       true,
       "ERROR 1045",
       "caching_sha2_password switch=no path=full key-request=yes "
       "result=denied"},
      {"wrong password on a warm cache falls back to the full path", warm(),
       true, "ERROR 1045",
       "caching_sha2_password switch=no path=full key-request=yes "
       "result=denied"},
  };
  for (client c : {client::Go, client::ConnectorC}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(name(c)) + ": " + k.name);
      Mysql8Front front(k.options);
      std::string dsn = front.dsn(db.name());
      if (k.wrongPassword) dsn = withPassword(dsn, "not-the-password");
      auto r = loginOnce(c, front, dsn, "SELECT DATABASE()");
      EXPECT_EQ(r.printed, k.printed);
      EXPECT_EQ(r.logged,
                "login user=" + ScratchDb::User() + " offered=" + k.logged);
    }
  }
}

TEST_F(Mysql8FrontTest, FullLoginFillsTheCacheAndAFlushEmptiesIt) {
  ScratchDb db = ScratchDb::Fresh();
  for (client c : {client::Go, client::ConnectorC}) {
    SCOPED_TRACE(name(c));
    Mysql8Front front;
    const std::string dsn = front.dsn(db.name());
    for (const char* path : {"full", "fast", "full"}) {
      if (std::string(path) == "full" && !front.logins().empty()) {
        ASSERT_TRUE(front.flushCache());
      }
      auto r = loginOnce(c, front, dsn, "SELECT 'relayed'");
      EXPECT_EQ(r.printed, "relayed");
      EXPECT_NE(r.logged.find(std::string("path=") + path), std::string::npos)
          << r.logged;
    }
  }
}

TEST_F(Mysql8FrontTest, IdleSessionIsToldWhyAndBeginReplacesIt) {
  ScratchDb db = ScratchDb::Fresh();
  FrontOptions idle;
  idle.idleTimeoutMs = 500;
  Mysql8Front front(idle);
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx(clock, 30s);
  auto pool = platform::mysql::MariaDbConnector().open(
      platform::mysql::ParseDsn(front.dsn(db.name()) + "?" + front.pin())
          .value());
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE((*pool)->query(ctx, "SELECT 1", {}).ok());
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(front.idleTimeouts(), 1);
  // The idle session is gone; the transaction begins on a new login, which
  // the cache filled by the first one makes fast.
  auto tx = (*pool)->begin(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  EXPECT_TRUE((*tx)->commit().ok());
  auto logins = front.logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(logins[1].find("path=fast"), std::string::npos) << logins[1];

  // A plain statement on a session ended that way fails with MySQL's
  // reason, and the next one reconnects.
  std::this_thread::sleep_for(1200ms);
  auto lost = (*pool)->query(ctx, "SELECT 1", {});
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().message().find("(error 4031)"), std::string::npos)
      << lost.error().message();
  auto again = (*pool)->query(ctx, "SELECT 1", {});
  EXPECT_TRUE(again.ok()) << again.error().message();
}

TEST_F(Mysql8FrontTest, SessionsAreStrictWhateverTheServerMode) {
  ScratchDb db = ScratchDb::Fresh();
  const struct {
    std::optional<std::string> serverMode;
    std::string session;
  } cases[] = {
      {"", "STRICT_ALL_TABLES"},
      {"ANSI_QUOTES,NO_ENGINE_SUBSTITUTION",
       "ANSI_QUOTES,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.serverMode);
    FrontOptions o;
    o.sqlMode = c.serverMode;
    Mysql8Front front(o);
    auto r = loginOnce(client::ConnectorC, front, front.dsn(db.name()),
                       "SELECT @@SESSION.sql_mode");
    EXPECT_EQ(r.printed, c.session);
    // The Go driver leaves the server's mode as it is.
    auto go = loginOnce(client::Go, front, front.dsn(db.name()),
                        "SELECT @@SESSION.sql_mode");
    EXPECT_EQ(go.printed, *c.serverMode);
  }
}

}  // namespace
