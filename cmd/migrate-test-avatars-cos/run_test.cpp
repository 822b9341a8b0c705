// run() in-process on the real parts (the sandbox's MariaDB through the
// MariaDB connector, the emulator through the curl transport), with the run's
// deadline passing while one operation is held back: a request the emulator
// stalls, a statement a relay keeps from the server, a row the application
// keeps locked. The operation in progress must fail at once and nothing may
// be committed.
#include "cmd/migrate-test-avatars-cos/run.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/http/curl_transport.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/mariadb.hpp"

#include "tests/fakes/files.hpp"
#include "tests/fakes/map_environment.hpp"
#include "tests/fakes/string_output.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace migrate {
namespace {

using namespace std::chrono_literals;
using support::RelayAction;
using support::Testbed;

platform::mysql::LibraryGuard mysqlLibrary;
platform::http::CurlGlobal curlLibrary;

// The steady clock, which the test can move forward at once: the deadline
// then passes at the moment the test chooses, while an operation is held.
class JumpClock final : public platform::clock::Clock {
 public:
  time_point now() const override {
    return std::chrono::steady_clock::now() + offset_.load();
  }
  void jump(std::chrono::nanoseconds d) { offset_ = offset_.load() + d; }

 private:
  std::atomic<std::chrono::nanoseconds> offset_{
      std::chrono::nanoseconds::zero()};
};

// The real connector, sent to a relay instead of the address in the DSN.
class RelayedConnector final : public platform::mysql::Connector {
 public:
  explicit RelayedConnector(int port) : port_(port) {}
  platform::error::Result<std::unique_ptr<platform::mysql::Database>> open(
      const platform::mysql::Dsn& dsn) override {
    platform::mysql::Dsn relayed = dsn;
    relayed.addr = "127.0.0.1:" + std::to_string(port_);
    return real_.open(relayed);
  }

 private:
  int port_;
  platform::mysql::MariaDbConnector real_;
};

constexpr auto runLimit = 20s;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  bool held = false;
  // From the moment the deadline passed to the moment run() returned.
  std::chrono::steady_clock::duration afterDeadline{};
};

class RunDeadline : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX_BACKUP_ROOT(); }

  // The whole apply into dir_ in-process on the real parts, the database
  // through the relay, with this clock and run limit.
  int applyInProcess(const platform::clock::Clock& clock,
                     std::chrono::nanoseconds limit, fakes::StringOutput& out,
                     fakes::StringOutput& err) {
    fakes::MapEnvironment env(bed_->env());
    RelayedConnector db(relay_->port());
    platform::http::CurlTransport http;
    platform::fs::Root root("/");
    fixturelinks::World w{env, clock, db, root, out, err};
    w.runLimit = limit;
    std::vector<std::string> args{"migrate-test-avatars-cos"};
    for (const std::string& a : bed_->applyArgs(dir_)) args.push_back(a);
    return run(args, w, http);
  }

  // Runs the whole apply in-process; once held() turns true (or after 15
  // seconds) the deadline is made to pass.
  Outcome applyUntilHeld(const std::function<bool()>& held) {
    JumpClock clock;
    fakes::StringOutput out, err;
    Outcome o;
    std::atomic<bool> finished{false};
    std::chrono::steady_clock::time_point jumped{};
    std::thread watcher([&] {
      auto until = std::chrono::steady_clock::now() + 15s;
      while (!finished && std::chrono::steady_clock::now() < until) {
        if (held()) {
          o.held = true;
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      jumped = std::chrono::steady_clock::now();
      clock.jump(runLimit);
      // Should the deadline not end the held operation, the relay lets go,
      // so that the test reports the time taken instead of hanging.
      until = std::chrono::steady_clock::now() + 10s;
      while (!finished && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      if (!finished) relay_->dropAll();
    });
    o.status = applyInProcess(clock, runLimit, out, err);
    auto returned = std::chrono::steady_clock::now();
    finished = true;
    watcher.join();
    o.afterDeadline = returned - jumped;
    o.out = out.text();
    o.err = err.text();
    return o;
  }

  // True once the emulator has taken in the request (its answer held back).
  bool requested(const std::string& method, const std::string& host,
                 const std::string& key, const std::string& query = "") {
    for (const auto& q : bed_->cos().log()) {
      if (q.method == method && q.host == host && q.path == "/" + key &&
          q.query == query) {
        return true;
      }
    }
    return false;
  }

  void fresh() {
    relay_.reset();
    bed_ = std::make_unique<Testbed>();
    relay_ = std::make_unique<support::TcpRelay>(3307, true);
    dir_ = Testbed::NewBackupDir();
  }

  // Fails unless nothing was committed: every session of the run is gone
  // (rolled back by the server) and every link is at its legacy URL.
  void expectNothingCommitted() {
    EXPECT_TRUE(bed_->waitForSessionsToEnd())
        << "a session of the run is still open";
    EXPECT_TRUE(bed_->allLegacy());
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/result.json"));
    for (const char* name : {"before.json", "uploaded.json"}) {
      std::string path = dir_ + "/" + name;
      if (std::filesystem::exists(path)) {
        bed_->expectNoSecrets(fakes::ReadFile(path), name);
      }
    }
  }

  std::unique_ptr<Testbed> bed_;
  std::unique_ptr<support::TcpRelay> relay_;
  std::string dir_;
};

// The test that keeps the run waiting for a held row, which needs the
// server's lock wait limit long: CMakeLists.txt locks the suite, so that a
// test renamed or added here keeps the lock.
class RunDeadlineLockWait : public RunDeadline {};

void expectEndedAtOnce(const Outcome& o) {
  EXPECT_TRUE(o.held) << "the operation was never held";
  EXPECT_EQ(o.status, 1);
  // The hold itself never ends on its own; the margin is for loaded CI
  // machines and sanitizer builds.
  EXPECT_LT(o.afterDeadline, 4s) << "the held operation outlived the deadline";
}

TEST_F(RunDeadline, EndsAStalledRequestAtOnceDuringTheUploads) {
  const std::string bucketHost = support::BucketHost;
  const std::string publicHost = support::PublicHost;
  const std::string failedUnlogged =
      " failed (credentials and request headers not logged)";
  const struct {
    const char* op;
    std::string method, host, query;
    std::string err;
  } cases[] = {
      {"lookup", "GET", bucketHost, "", "COS lookup" + failedUnlogged},
      {"put", "PUT", bucketHost, "", "COS upload" + failedUnlogged},
      {"acl", "PUT", bucketHost, "acl",
       "COS test-avatar public-read ACL" + failedUnlogged},
      {"public", "GET", publicHost, "", "COS public URL request failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    fresh();
    const fixturelinks::Asset& third = bed_->assets().at(2);
    bed_->holdAnswers(third.Image.Key, c.op, 30000ms);
    Outcome o = applyUntilHeld(
        [&] { return requested(c.method, c.host, third.Image.Key, c.query); });
    expectEndedAtOnce(o);
    EXPECT_EQ(o.err,
              third.File + ": " + c.err + "; database links unchanged\n");
    EXPECT_EQ(o.out.find("VERIFIED " + third.File), std::string::npos);
    EXPECT_NE(o.out.find("VERIFIED " + bed_->assets().at(1).File),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/uploaded.json"));
    expectNothingCommitted();
  }
}

TEST_F(RunDeadline, EndsAHeldStatementAtOnceDuringTheTransaction) {
  const struct {
    const char* name;
    support::RelayTrigger held;
    const char* err;
  } cases[] = {
      {"the 50th locking read",
       {"FOR UPDATE", 50, RelayAction::Hold},
       "fixture avatar changed during upload; no database links updated\n"},
      {"the 50th link update",
       {"UPDATE user_profiles SET", 50, RelayAction::Hold},
       "avatar link update failed; transaction rolled back\n"},
      {"the commit",
       {"COMMIT", 1, RelayAction::Hold},
       "avatar transaction commit result uncertain; inspect backup and "
       "database before retrying\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    relay_->arm(c.held);
    Outcome o = applyUntilHeld([&] { return relay_->fired(); });
    expectEndedAtOnce(o);
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/uploaded.json"));
    expectNothingCommitted();
  }
}

TEST_F(RunDeadlineLockWait, EndsALockWaitOnARowTheApplicationHolds) {
  fresh();
  // The application holds user 50's profile row in a transaction of its own;
  // the command's locking read waits for the server's lock.
  bed_->db().exec("START TRANSACTION");
  bed_->db().exec(
      "SELECT avatar_url FROM user_profiles WHERE user_id=50 FOR "
      "UPDATE");
  Outcome o = applyUntilHeld([&] {
    // The locking read of a microsecond that has been running for a while
    // waits for the row.
    auto rows = bed_->db().query(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB=" +
        support::ScratchDb::Quote(bed_->db().name()) +
        " AND INFO LIKE '%FOR UPDATE' AND TIME_MS > 300");
    return !rows.empty() && rows[0][0] != std::string("0");
  });
  bed_->db().exec("ROLLBACK");
  expectEndedAtOnce(o);
  EXPECT_EQ(o.err,
            "fixture avatar changed during upload; no database links "
            "updated\n");
  expectNothingCommitted();
}

TEST_F(RunDeadline, ShortLimitAloneEndsAStalledRequest) {
  // No help from the test clock: a run limit of a few seconds passes while
  // the emulator sits on the first lookup.
  fresh();
  bed_->holdAnswers(bed_->assets().at(0).Image.Key, "lookup", 30000ms);
  platform::clock::SteadyClock clock;
  fakes::StringOutput out, err;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(applyInProcess(clock, 5s, out, err), 1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(err.text(),
            bed_->assets().at(0).File +
                ": COS lookup failed (credentials and request headers not "
                "logged); database links unchanged\n");
  expectNothingCommitted();
}

}  // namespace
}  // namespace migrate
