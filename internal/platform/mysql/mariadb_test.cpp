/*
 * Runs the MariaDB connector against a scratch database, a stalling loopback peer and malformed
 * settings, and checks results, error texts and timing. The database tests share one pattern:
 * ScratchDb prepares the rows, a pool opened from DSN text does the work under a clock::Context
 * deadline, and ScratchDb then reads back what was really stored. Opening a pool only stores
 * settings, so faults in the address, the login or the pinned key are looked for at the first
 * statement or begin(). The timing tests bound elapsed time on both sides: the lower bound shows
 * that the limit was waited for, the upper one that it cut the work short. The plugin and key
 * checks at the end call the login helpers directly, without a pool.
 */
#include "platform/mysql/mariadb.hpp"

#include "platform/mysql/caching_sha2.hpp"
#include "platform/mysql/errors.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"

#include <gtest/gtest.h>
#include <mysql.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform::mysql {
namespace {

using namespace std::chrono_literals;
using support::ScratchDb;

// Fixture for the tests that go through a pool. It keeps no pool between tests; what open()
// returns belongs to the test body.
class MariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }

  // Turns DSN text into a pool, or records a non-fatal failure and returns nullptr. EXPECT is used
  // because gtest's ASSERT macros can only return from a void function, so callers have to check
  // the pointer themselves before relying on it.
  std::unique_ptr<Database> open(const std::string& text) {
    auto dsn = ParseDsn(text);
    EXPECT_TRUE(dsn.ok()) << text;
    if (!dsn.ok()) return nullptr;
    auto db = MariaDbConnector().open(*dsn);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message());
    return db.ok() ? std::move(db).value() : nullptr;
  }

  // As a fixture member it outlives the contexts that test bodies build on it.
  clock::SteadyClock clock_;
};

// Counts the matching rows through ScratchDb and not through the pool under test, so a pool that
// misreports its own writes cannot satisfy the check. COUNT(*) yields exactly one row with one
// column, hence the at(0).at(0).
int64_t countProfiles(const ScratchDb& db, const std::string& url) {
  auto rows = db.query("SELECT COUNT(*) FROM user_profiles WHERE avatar_url=" +
                       ScratchDb::Quote(url));
  return std::stoll(*rows.at(0).at(0));
}

TEST_F(MariaDbTest,
       OpeningDoesNotConnectAndARefusedLoginFailsAtFirstStatement) {
  clock::Context ctx(clock_, 30s);
  // Nothing listens on port 1: opening must still succeed.
  auto nowhere = open("u:p@tcp(127.0.0.1:1)/im");
  ASSERT_NE(nowhere, nullptr);
  auto r = nowhere->query(ctx, "SELECT 1", {});
  ASSERT_FALSE(r.ok());
  // rfind with position 0 matches only at the start, so this is a prefix test; the error number
  // that follows may vary.
  EXPECT_EQ(r.error().message().rfind("sql: cannot connect", 0), 0u);
  // The client's own number: nobody refused a login there.
  EXPECT_GE(ErrorNumber(r.error()), 2000u);
  // Numbers from 2000 up are raised by the client library, while 1045 below comes from the server.
  // Callers can thus tell an unreachable server from a refused login.
  EXPECT_FALSE(IsServerError(ErrorNumber(r.error())));

  ScratchDb db = ScratchDb::Fresh();
  const std::string password = ScratchDb::Password();
  // The wrong password contains the right one as its tail, so the later search for the real
  // password also catches a message that echoes the attempted one.
  auto wrong = open(ScratchDb::User() + ":not-" + password +
                    "@tcp(127.0.0.1:3307)/" + db.name());
  ASSERT_NE(wrong, nullptr);
  auto denied = wrong->query(ctx, "SELECT 1", {});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(),
            "sql: cannot connect to the database server (error 1045)");
  EXPECT_EQ(denied.error().message().find(password), std::string::npos);
  // The number travels as a value, through a wrap too.
  EXPECT_EQ(ErrorNumber(denied.error()), 1045u);
  EXPECT_TRUE(IsServerError(1045));
  EXPECT_EQ(ErrorNumber(error::Error("cannot read", denied.error())), 1045u);
  // An error that carries no database number yields 0 and not some leftover value.
  EXPECT_EQ(ErrorNumber(error::Error("sql: context deadline exceeded")), 0u);
}

TEST_F(MariaDbTest, ParametersAreBoundNotSpliced) {
  ScratchDb db = ScratchDb::Fresh();
  auto pool = open(db.dsn());
  ASSERT_NE(pool, nullptr);
  clock::Context ctx(clock_, 30s);
  // Mixes single and double quotes, a comment marker and a trailing backslash, so splicing the
  // text into a statement would either break the syntax or change its meaning.
  const std::string hostile = "x' OR '1'='1\\'; DROP TABLE users; -- \"\\";
  // The id, -9000000000, lies below the 32-bit minimum of -2147483648, so the round trip also
  // proves that integers are bound and read as signed 64-bit values.
  auto n = pool->exec(
      ctx, "INSERT INTO user_profiles (user_id, avatar_url) VALUES (?, ?)",
      {int64_t{-9000000000LL}, hostile});
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 1);
  auto rows = pool->query(
      ctx, "SELECT user_id, avatar_url FROM user_profiles WHERE avatar_url=?",
      {hostile});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_TRUE((*rows)->next());
  EXPECT_EQ(*(*rows)->int64(0), -9000000000LL);
  EXPECT_EQ(*(*rows)->text(1), hostile);
  // next() returns false both at the end of the rows and on a failure; only err() afterwards tells
  // the two apart.
  EXPECT_FALSE((*rows)->next());
  EXPECT_TRUE((*rows)->err().ok());
  // The count always comes back as a single row, however many users there are. What is tested is
  // that the table still exists.
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM users").size(), 1u);
}

TEST_F(MariaDbTest, NullAndUnconvertibleColumnsAreReadErrors) {
  ScratchDb db = ScratchDb::Fresh();
  db.exec(
      "INSERT INTO system_configs (config_key, config_value, value_type) "
      "VALUES ('k', NULL, 'text')");
  auto pool = open(db.dsn());
  clock::Context ctx(clock_, 30s);
  auto rows = pool->query(
      ctx, "SELECT config_key, config_value, value_type FROM system_configs",
      {});
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows)->next());
  EXPECT_EQ(*(*rows)->text(0), "k");
  // NULL must surface as an error and not as an empty string, or a caller could not distinguish a
  // missing value from a blank one.
  auto null = (*rows)->text(1);
  ASSERT_FALSE(null.ok());
  EXPECT_EQ(null.error().message(),
            "sql: column 1 is NULL and cannot be read as text");
  // Column 0 holds "k", which is no number, so the conversion has to fail instead of giving 0.
  EXPECT_FALSE((*rows)->int64(0).ok());
}

TEST_F(MariaDbTest, AffectedRowsCountChangedRowsOnly) {
  ScratchDb db = ScratchDb::Fresh();
  db.exec("INSERT INTO user_profiles VALUES (1, 'same')");
  auto pool = open(db.dsn());
  clock::Context ctx(clock_, 30s);
  const char* update =
      "UPDATE user_profiles SET avatar_url=? WHERE user_id=? AND avatar_url=?";
  // The WHERE clause matches row 1, but the new value equals the stored one. Counting matched rows
  // would give 1; counting changed rows gives 0.
  auto same = pool->exec(
      ctx, update, {std::string("same"), int64_t{1}, std::string("same")});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, 0);
  auto changed = pool->exec(
      ctx, update, {std::string("new"), int64_t{1}, std::string("same")});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 1);
}

TEST_F(MariaDbTest, DroppedTransactionRollsBackAndCommittedOneStays) {
  ScratchDb db = ScratchDb::Fresh();
  db.exec("INSERT INTO user_profiles VALUES (1, 'old')");
  auto pool = open(db.dsn());
  clock::Context ctx(clock_, 30s);
  const char* update = "UPDATE user_profiles SET avatar_url=? WHERE user_id=?";
  {
    // tx is destroyed at the closing brace without a commit, and that destruction is what must
    // roll back. The block therefore has to end before the count below is taken.
    auto tx = pool->begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    auto n = (*tx)->exec(ctx, update, {std::string("dropped"), int64_t{1}});
    ASSERT_TRUE(n.ok());
  }
  EXPECT_EQ(countProfiles(db, "old"), 1);
  {
    auto tx = pool->begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(
        (*tx)->exec(ctx, update, {std::string("kept"), int64_t{1}}).ok());
    // The commit makes the update outlive the handle: destroying tx afterwards must not undo it.
    ASSERT_TRUE((*tx)->commit().ok());
  }
  EXPECT_EQ(countProfiles(db, "kept"), 1);
  // The pool goes on working on the same connection afterwards.
  auto rows = pool->query(ctx, "SELECT avatar_url FROM user_profiles", {});
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows)->next());
  EXPECT_EQ(*(*rows)->text(0), "kept");
}

TEST_F(MariaDbTest, BeginReplacesASessionTheServerEndedWhileIdle) {
  ScratchDb db = ScratchDb::Fresh();
  db.exec("INSERT INTO user_profiles VALUES (1, 'old')");
  auto pool = open(db.dsn());
  clock::Context ctx(clock_, 30s);
  auto id = pool->query(ctx, "SELECT CONNECTION_ID()", {});
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE((*id)->next());
  // The id is read and the session killed while the rows are still open, so the killed session is
  // surely the one the pool used. close() then gives the pool a connection that is already dead.
  db.exec("KILL CONNECTION " + *(*id)->text(0));
  (*id)->close();

  auto tx = pool->begin(ctx);
  // The pool has to notice the dead session and log in again by itself. That is harmless here,
  // because no statement of the transaction has run yet.
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  ASSERT_TRUE(
      (*tx)
          ->exec(ctx, "UPDATE user_profiles SET avatar_url=? WHERE user_id=?",
                 {std::string("new"), int64_t{1}})
          .ok());
  ASSERT_TRUE((*tx)->commit().ok());
  EXPECT_EQ(countProfiles(db, "new"), 1);

  // Inside a transaction a lost session stays lost: nothing half-done goes
  // on elsewhere.
  auto open = pool->begin(ctx);
  ASSERT_TRUE(open.ok());
  auto inner = (*open)->query(ctx, "SELECT CONNECTION_ID()", {});
  ASSERT_TRUE(inner.ok());
  ASSERT_TRUE((*inner)->next());
  // The same kill, but now with a transaction open. A silent reconnect here would run the
  // remaining statements without the earlier ones.
  db.exec("KILL CONNECTION " + *(*inner)->text(0));
  (*inner)->close();
  EXPECT_FALSE(
      (*open)
          ->exec(ctx, "UPDATE user_profiles SET avatar_url=? WHERE user_id=?",
                 {std::string("lost"), int64_t{1}})
          .ok());
  // commit() must report the loss too; a success here would tell the caller that work was stored
  // when the server had dropped it.
  EXPECT_FALSE((*open)->commit().ok());
  EXPECT_EQ(countProfiles(db, "new"), 1);
}

TEST_F(MariaDbTest, DeadlineInterruptsARunningStatementAtOnce) {
  ScratchDb db = ScratchDb::Fresh();
  auto pool = open(db.dsn());
  clock::Context warm(clock_, 30s);
  // Logs in beforehand under a generous deadline, so that the one second measured below is spent
  // on the statement and not on connecting.
  ASSERT_TRUE(pool->query(warm, "SELECT 1", {}).ok());

  clock::Context ctx(clock_, 1s);
  auto start = std::chrono::steady_clock::now();
  auto r = pool->query(ctx, "SELECT SLEEP(5)", {});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  // The text names the deadline and not the broken socket, although shutting the socket down is
  // how the statement is stopped.
  EXPECT_EQ(r.error().message(), "sql: context deadline exceeded");
  EXPECT_LT(took, 3500ms);  // well short of the statement's 5 s
  // The deadline is 1 s; the 100 ms of slack absorbs timer and clock differences. Ending much
  // earlier would mean that the statement failed for another reason.
  EXPECT_GE(took, 900ms);
  // Once the deadline has passed nothing more is attempted.
  EXPECT_FALSE(pool->query(ctx, "SELECT 1", {}).ok());
}

TEST_F(MariaDbTest, DeadlineDuringTransactionLeavesNothingCommitted) {
  ScratchDb db = ScratchDb::Fresh();
  db.exec("INSERT INTO user_profiles VALUES (1, 'old')");
  auto pool = open(db.dsn());
  // One second has to cover the login, BEGIN and the UPDATE, while the 1200 ms sleep below is
  // enough to outlast it whatever they took.
  clock::Context ctx(clock_, 1s);
  auto tx = pool->begin(ctx);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(
      (*tx)
          ->exec(ctx, "UPDATE user_profiles SET avatar_url=? WHERE user_id=?",
                 {std::string("new"), int64_t{1}})
          .ok());
  std::this_thread::sleep_for(1200ms);
  // The deadline passed while no statement was running, so commit() itself has to refuse instead
  // of sending COMMIT late.
  auto c = (*tx)->commit();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "sql: context deadline exceeded");
  // The server notices the dropped connection and rolls back.
  for (int i = 0; i < 50 && countProfiles(db, "old") != 1; ++i) {
    // The rollback happens on the server in its own time, so the test polls, up to 50 times 100 ms
    // or about 5 s, before the final check.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(countProfiles(db, "old"), 1);
}

// A peer on loopback that accepts logins and then stalls them: it sends
// nothing at all, or a greeting one byte at a time.
class stallingPeer {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  // The socket is already listening when the constructor returns, so a client can connect even
  // before serve() reaches accept.
  explicit stallingPeer(bool trickle) : trickle_(trickle) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(a.sin_port);
    // Started last, once the socket and the port are set, because serve() uses the members at
    // once.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the sending loop, shutdown wakes a thread still blocked in
  // accept, and the descriptor is closed only after the join, when serve() can no longer use it. A
  // connected peer notices the flag within about 100 ms.
  ~stallingPeer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  // Serves a single connection. Further clients would sit in the listen backlog and hear nothing,
  // which is a stall as well.
  void serve() {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    // A v10 greeting's opening bytes; the whole would never arrive in time.
    const std::string greeting = std::string("\x4a\x00\x00\x00\x0a", 5) +
                                 "8.0.36" + std::string(60, 'x');
    // The greeting is 5 + 6 + 60 = 71 bytes, so at one byte per 100 ms it takes about 7 s. Under a
    // 1 s deadline roughly ten bytes get through. The loop goes on after the last byte to keep the
    // connection open until the destructor asks it to stop.
    for (size_t i = 0; !stop_; ++i) {
      if (trickle_ && i < greeting.size()) {
        (void)!send(fd, &greeting[i], 1, MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(100ms);
    }
    ::close(fd);
  }

  bool trickle_;
  int listen_ = -1;
  int port_ = 0;
  // Written by the destructor's thread and read by serve(), hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(MariaDbTest, DeadlineEndsALoginThatStalls) {
  // The trickling peer is the harder case: a timeout that restarts with every byte received would
  // never fire, so only a limit on the login as a whole can end it.
  for (bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "greeting one byte at a time" : "silent peer");
    // Declared before the pool, so the pool is destroyed first and the peer stays up for as long
    // as the pool exists.
    stallingPeer peer(trickle);
    // The connector's own timeouts are longer than the run's deadline.
    auto pool = open("u:p@tcp(127.0.0.1:" + std::to_string(peer.port()) +
                     ")/im?timeout=60s&readTimeout=60s&writeTimeout=60s");
    ASSERT_NE(pool, nullptr);
    clock::Context ctx(clock_, 1s);
    auto start = std::chrono::steady_clock::now();
    auto tx = pool->begin(ctx);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(tx.ok());
    EXPECT_EQ(tx.error().message(), "sql: context deadline exceeded");
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s);
  }
}

// The DSN's own limits reach the connector: well inside the run's deadline,
// a login that stalls ends at the connect timeout and a statement that keeps
// the server busy at the read timeout.
TEST_F(MariaDbTest, DsnTimeoutsBoundTheLoginAndTheRead) {
  // Thirty seconds is far beyond the 1 s limits in the DSNs, so an early end can only be the work
  // of those limits.
  clock::Context ctx(clock_, 30s);
  {
    stallingPeer peer(false);
    auto pool = open("u:p@tcp(127.0.0.1:" + std::to_string(peer.port()) +
                     ")/im?timeout=1s");
    ASSERT_NE(pool, nullptr);
    auto start = std::chrono::steady_clock::now();
    auto r = pool->query(ctx, "SELECT 1", {});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    // The connect timeout is reported as a failed connection, with the same prefix as a refused
    // one, and not as an expired context.
    EXPECT_EQ(r.error().message().rfind("sql: cannot connect", 0), 0u)
        << r.error().message();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
  }
  ScratchDb db = ScratchDb::Fresh();
  // Appending with "?" relies on db.dsn() carrying no parameters of its own.
  auto pool = open(db.dsn() + "?readTimeout=1s");
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(pool->query(ctx, "SELECT 1", {}).ok());
  auto start = std::chrono::steady_clock::now();
  auto r = pool->query(ctx, "SELECT SLEEP(10)", {});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  // Proves that the read timeout ended the statement, since the context still had most of its 30 s
  // left.
  EXPECT_NE(r.error().message(), "sql: context deadline exceeded");
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);  // far short of the statement's 10 s
}

// A DSN built in code has not been through ParseDsn's completion, so the
// connector checks what it dials itself, without reaching any server.
TEST(MariaDbConnector, RefusesWhatItCannotDial) {
  Dsn udp;
  udp.net = "udp";
  udp.addr = "127.0.0.1:3307";
  auto refused = MariaDbConnector().open(udp);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "sql: unsupported network");

  clock::SteadyClock clock;
  clock::Context ctx(clock, 30s);
  // In turn: an empty port, a port one above the maximum of 65535, a port that is not a number, no
  // port at all, an IPv6 address without the brackets that separate it from its port, and stray
  // text between the bracket and the colon.
  for (const char* addr : {"127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x1",
                           "127.0.0.1", "::1:3307", "[::1]x:3307"}) {
    Dsn d;
    d.net = "tcp";
    d.addr = addr;
    // Opening does not dial; the first statement finds the fault.
    auto pool = MariaDbConnector().open(d);
    ASSERT_TRUE(pool.ok()) << addr;
    auto r = (*pool)->exec(ctx, "DO 1", {});
    ASSERT_FALSE(r.ok()) << addr;
    EXPECT_EQ(r.error().message(), "sql: invalid server address") << addr;
    // begin() is a second way into the login and must report the same fault, even after exec() has
    // already failed on this pool.
    auto tx = (*pool)->begin(ctx);
    ASSERT_FALSE(tx.ok()) << addr;
    EXPECT_EQ(tx.error().message(), "sql: invalid server address") << addr;
  }
}

// MYSQL_CLIENT_AUTHENTICATION_PLUGIN; its header does not compile on its own.
constexpr int authenticationPlugin = 2;

TEST(MariaDbPlugins, TheLoginsAreBuiltIn) {
  // The application's MySQL 8 server logs users in with caching_sha2_password.
  // The statically linked connector must find it without loading anything:
  // in a plugin directory with nothing in it, the plugins found are the ones
  // the program registered.
  MYSQL* m = mysql_init(nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(RegisterLogins(m)) << mysql_error(m);
  EXPECT_TRUE(RegisterLogins(m)) << "a second registration must be a no-op";
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place.
  char empty[] = "/tmp/plugins-XXXXXX";
  ASSERT_NE(mkdtemp(empty), nullptr);
  // With the search directory empty, a name that was not registered cannot be satisfied from disk,
  // and the lookup returns null.
  mysql_optionsv(m, MYSQL_PLUGIN_DIR, empty);
  for (const char* name : {"caching_sha2_password", "mysql_clear_password"}) {
    st_mysql_client_plugin* p =
        mysql_client_find_plugin(m, name, authenticationPlugin);
    ASSERT_NE(p, nullptr) << name << ": " << mysql_error(m);
    // The author string shows that the plugin found is the program's own and not one of the same
    // name from the connector.
    EXPECT_STREQ(p->author, "platform/mysql") << name;
  }
  mysql_close(m);
  rmdir(empty);
}

// An RSA key of the given size, as PEM: SubjectPublicKeyInfo, or PKCS#1.
std::string rsaPublicPem(int bits, bool pkcs1 = false) {
  // Owning pointers free the OpenSSL objects on the early returns as well.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // A failure to build the key gives an empty string, not a test failure. In the table below that
  // still shows, since the empty text is refused with a message that the key rows do not expect.
  if (!key || !bio) return "";
  // EVP_PKEY_PUBLIC_KEY limits the output to the public half. For an RSA key "type-specific"
  // selects the PKCS#1 layout, the other name the generic one that also states the algorithm.
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> enc(
      OSSL_ENCODER_CTX_new_for_pkey(
          key.get(), EVP_PKEY_PUBLIC_KEY, "PEM",
          pkcs1 ? "type-specific" : "SubjectPublicKeyInfo", nullptr),
      OSSL_ENCODER_CTX_free);
  if (!enc || OSSL_ENCODER_to_bio(enc.get(), bio.get()) != 1) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied into the string before it is freed on return.
  return std::string(data, static_cast<size_t>(n));
}

TEST(PinnedKey, OnlyRsaPublicKeysOfAtLeast2048Bits) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"),
                                                         EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  ASSERT_TRUE(ec && bio && PEM_write_bio_PUBKEY(bio.get(), ec.get()) == 1);
  char* data = nullptr;
  const std::string ecPem(
      data, static_cast<size_t>(BIO_get_mem_data(bio.get(), &data)));
  const std::string good = rsaPublicPem(2048);
  const struct {
    const char* name;
    std::string pem;
    std::string refusal;  // "" when accepted
  } rows[] = {
      {"2048 bits, as MySQL writes it", good, ""},
      {"2048 bits, PKCS#1", rsaPublicPem(2048, true), ""},
      {"1024 bits", rsaPublicPem(1024), "RSA key of fewer than 2048 bits"},
      {"an EC key", ecPem, "not an RSA public key"},
      {"cut short", good.substr(0, good.size() / 2), "not an RSA public key"},
      {"empty", "", "not an RSA public key"},
  };
  for (const auto& r : rows) {
    auto checked = CheckPinnableKey(r.pem);
    // Comparing the message, with "" for success, checks both the verdict and its reason: a
    // 1024-bit key refused as "not an RSA public key" would fail here.
    EXPECT_EQ(checked.ok() ? "" : checked.error().message(), r.refusal)
        << r.name;
  }
}

TEST_F(MariaDbTest, APinnedKeyThatCannotBeUsedFailsTheFirstLogin) {
  // Read when the pool opens, told at the first login, where a caller
  // hears of a refused one; nothing is dialled.
  fakes::TempDir dir;
  const std::string weak = dir.path() + "/weak.pem";
  dir.write("weak.pem", rsaPublicPem(1024));
  clock::Context ctx(clock_, 30s);
  // Three ways to be unusable: a file that does not exist, a readable key that is too short, and a
  // path that names a directory.
  for (const std::string& path :
       {dir.path() + "/missing.pem", weak, dir.path()}) {
    SCOPED_TRACE(path);
    Dsn d = ParseDsn("u:p@tcp(127.0.0.1:9)/im").value();
    // Set after parsing, so the path reaches the connector exactly as written here.
    d.serverPubKey = path;
    auto pool = MariaDbConnector().open(d);
    ASSERT_TRUE(pool.ok());
    auto r = (*pool)->query(ctx, "SELECT 1", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "sql: the pinned server key (serverPubKey) cannot be used");
    // The message is the same for all three paths; lastLogin() gives callers the refusal as a
    // value, so they need not match text.
    EXPECT_EQ((*pool)->lastLogin().refusal, Login::Refusal::PinnedKeyUnusable);
  }
}

TEST_F(MariaDbTest, MariaDbLogsInWithTheNativeMethod) {
  ScratchDb db = ScratchDb::Fresh();
  auto pool = open(db.dsn());
  ASSERT_NE(pool, nullptr);
  // Before any login the record equals a default Login, which again shows that opening the pool
  // did not connect.
  EXPECT_EQ(pool->lastLogin(), Login{});
  clock::Context ctx(clock_, 30s);
  ASSERT_TRUE(pool->query(ctx, "SELECT 1", {}).ok());
  EXPECT_EQ(pool->lastLogin().method, Login::Method::Native);
}

}  // namespace
}  // namespace platform::mysql
