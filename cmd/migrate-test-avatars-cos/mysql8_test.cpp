// The real binary against a MySQL 8.0 login: in a private network where
// 127.0.0.1:3307 is the MySQL 8 front (tools/mysql8-front) in front of the
// sandbox's MariaDB, and 443 a relay to the COS emulator.
#include "tests/support/isolation.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace migrate {
namespace {

using namespace std::chrono_literals;
using support::FrontOptions;
using support::Testbed;

FrontOptions listeningOn(const support::PrivateNetwork& net, FrontOptions o) {
  o.listenFd = net.listen(3307);
  return o;
}

// The command's own network, with the front where the database should be.
struct FrontNetwork {
  explicit FrontNetwork(FrontOptions o = {}) : front(listeningOn(net, o)) {}
  support::PrivateNetwork net;
  support::Mysql8Front front;
  support::TcpRelay cos{443, false, net.listen(443)};
};

// The operator's environment with the front's key pinned, as the full path
// over plain TCP needs.
std::map<std::string, std::string> pinned(const Testbed& bed,
                                          const FrontNetwork& n) {
  auto env = bed.env();
  env["IM_DB_DSN"] += "?" + n.front.pin();
  return env;
}

bool allOnPath(const std::vector<std::string>& logins,
               const std::string& tail) {
  if (logins.empty()) return false;
  for (const std::string& l : logins) {
    if (l.size() < tail.size() ||
        l.compare(l.size() - tail.size(), tail.size(), tail) != 0) {
      return false;
    }
  }
  return true;
}

constexpr const char* full = "path=full key-request=yes result=ok";
constexpr const char* refused = "path=full key-request=no result=client-left";
constexpr const char* fast = "path=fast key-request=no result=ok";

class Mysql8Login : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    bed_ = std::make_unique<Testbed>();
  }

  support::ProcessResult inNetwork(FrontNetwork& n,
                                   const std::vector<std::string>& extra) {
    std::vector<std::string> args = bed_->baseArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    support::ProcessResult r;
    n.net.run([&] { r = support::RunMigrate(args, pinned(*bed_, n)); });
    return r;
  }

  std::unique_ptr<Testbed> bed_;
};

TEST_F(Mysql8Login, DryRunAndApplyOnAColdAndAWarmCache) {
  const struct {
    const char* name;
    bool warm;
    const char* path;  // every login of every run
  } cases[] = {
      {"cold: the full login, with the public-key request", false, full},
      {"warm: the fast login", true, fast},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed_ = std::make_unique<Testbed>();
    FrontOptions o;
    o.warmCache = c.warm;
    FrontNetwork n(o);
    auto dry = inNetwork(n, {});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(allOnPath(n.front.logins(), c.path));
    EXPECT_TRUE(bed_->allLegacy());

    // A cold cache again for the apply, as after a server restart.
    if (!c.warm) {
      ASSERT_TRUE(n.front.flushCache());
    }
    size_t before = n.front.logins().size();
    std::string dir = Testbed::NewBackupDir();
    auto r = inNetwork(n, {"--apply", "--backup-dir=" + dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(bed_->allMigrated());
    auto logins = n.front.logins();
    ASSERT_GT(logins.size(), before);
    EXPECT_TRUE(allOnPath(
        {logins.begin() + static_cast<long>(before), logins.end()}, c.path));
    bed_->expectNoSecrets(r.out + r.err, "output");
    bed_->expectNoSecrets(fakes::ReadFile(dir + "/result.json"), "result.json");
  }
}

TEST_F(Mysql8Login, FullPathWithoutAPinnedKeyIsRefusedBeforeThePasswordGoes) {
  // The cold cache asks for the full path over plain TCP; with no key
  // pinned the login ends there, and the dry run says what it always says
  // of a failed login.
  FrontNetwork n;
  support::ProcessResult r;
  n.net.run([&] { r = bed_->run({}); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot read COS configuration\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(allOnPath(n.front.logins(), refused));
  EXPECT_TRUE(bed_->cos().log().empty());
}

TEST_F(Mysql8Login, WrongPasswordIsRefusedAndNothingChanges) {
  FrontNetwork n;
  auto env = pinned(*bed_, n);
  std::string& dsn = env["IM_DB_DSN"];
  dsn = dsn.substr(0, dsn.find(':') + 1) + "not-the-password" +
        dsn.substr(dsn.find('@'));
  std::string dir = Testbed::NewBackupDir();
  support::ProcessResult r;
  n.net.run([&] { r = support::RunMigrate(bed_->applyArgs(dir), env); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot read COS configuration\n");
  EXPECT_EQ(r.out, "");
  auto logins = n.front.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].find("path=full key-request=yes result=denied"),
            std::string::npos)
      << logins[0];
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(bed_->cos().log().empty());
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(Mysql8Login, IdleDisconnectDuringTheUploadsIsOneSafeReconnect) {
  // MySQL 8 ends the session that sat idle while the uploads ran, saying
  // why (error 4031); the transaction begins on one new login.
  FrontNetwork n;
  bed_->holdLastLookup(1500ms);
  std::string dir = Testbed::NewBackupDir();
  support::ProcessResult r;
  std::thread runner([&] {
    r = inNetwork(n, {"--apply", "--backup-dir=" + dir});
  });
  bool held = bed_->waitForRequest("GET", bed_->assets().back().Thumbnail.Key);
  bool ended = held && n.front.timeOutIdleSessions();
  runner.join();
  ASSERT_TRUE(held);
  EXPECT_TRUE(ended);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(n.front.idleTimeouts(), 1);
  auto logins = n.front.logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_TRUE(allOnPath({logins[0]}, full));
  EXPECT_TRUE(allOnPath({logins[1]}, fast));
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(Mysql8Login, ServerThatCutsLongValuesCutsNone) {
  // A server in a non-strict sql_mode with a column too short for the new
  // links would cut each one and report the row changed; the command's
  // session is strict, so the first update fails and nothing is committed.
  bed_->db().exec("ALTER TABLE user_profiles MODIFY avatar_url VARCHAR(100)");
  FrontOptions o;
  o.sqlMode = "";
  FrontNetwork n(o);
  ASSERT_GT(Testbed::MigratedLinks(bed_->assets()).at(1).size(), 100u);
  std::string dir = Testbed::NewBackupDir();
  auto r = inNetwork(n, {"--apply", "--backup-dir=" + dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "avatar link update failed; transaction rolled back\n");
  EXPECT_TRUE(std::filesystem::exists(dir + "/uploaded.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/result.json"));
  EXPECT_TRUE(bed_->allLegacy());
}

}  // namespace
}  // namespace migrate
