// The check through the real binary, in the sandbox, in each state that the
// migration, its undo and the hand of an operator can leave behind: the
// scratch MariaDB, the COS emulator (the bucket, its public host and the
// application's own host with the legacy uploads) and ten generated PNGs.
// Every row also proves that the check wrote nothing: the emulator logged
// only GETs, every table's checksum is as before, and no file changed.
#include "fixturelinks/assets.hpp"

#include "platform/json/parse.hpp"
#include "platform/process/signals.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/held_row.hpp"
#include "tests/testbed/seed.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace check {
namespace {

using namespace std::chrono_literals;
using platform::json::Node;
using support::ScratchDb;
using support::Testbed;

// What the check must leave exactly as it found it.
struct snapshot {
  std::vector<support::Row> checksums;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> objects;  // key: acl and bytes
};

std::map<std::string, std::string> filesBelow(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path()] = std::to_string(st.st_mode) + " " +
                      std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec);
  }
  return out;
}

snapshot take(const Testbed& bed, Testbed& mutableBed) {
  snapshot s;
  std::string tables;
  for (const auto& row : bed.db().query(
           "SELECT TABLE_NAME FROM information_schema.TABLES "
           "WHERE TABLE_SCHEMA=" +
           ScratchDb::Quote(bed.db().name()) + " ORDER BY TABLE_NAME")) {
    tables += (tables.empty() ? "`" : ", `") + row[0].value_or("") + "`";
  }
  s.checksums = bed.db().query("CHECKSUM TABLE " + tables);
  s.files = filesBelow("/www");
  for (const auto& [path, info] : filesBelow(bed.mediaDir())) {
    s.files[path] = info;
  }
  for (const std::string& key : mutableBed.cos().keys()) {
    auto o = mutableBed.cos().object(key);
    if (o) s.objects[key] = o->acl + " " + o->bytes;
  }
  return s;
}

std::string ready(int create, int toSwitch) {
  return "verdict: ready to migrate (" + std::to_string(create) +
         " objects to create, " + std::to_string(toSwitch) +
         " links to switch)\n";
}

// Public, so that the rows of a table can make their state through it.
class CheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    // Each check proves that nothing below /www changed, while the tests
    // beside it write their own backup directories there.
    support::UsePrivateWww();
    bed_ = std::make_unique<Testbed>();
  }

  // The check with the testbed's arguments and extra, then the proof that
  // it changed nothing; env replaces the operator's environment when given.
  support::ProcessResult check(
      const std::vector<std::string>& extra = {},
      std::optional<std::map<std::string, std::string>> env = std::nullopt) {
    const snapshot before = beforeTheCheck();
    std::vector<std::string> args = bed_->baseArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = support::RunCheck(args, env ? *env : bed_->env());
    bed_->expectNoSecrets(r.out, "standard output");
    bed_->expectNoSecrets(r.err, "standard error");
    expectNothingWritten(before);
    return r;
  }

  // The state before a check, with the emulator's log emptied for it.
  snapshot beforeTheCheck() {
    snapshot s = take(*bed_, *bed_);
    bed_->cos().clearLog();
    return s;
  }

  // The proof that the check wrote nothing since before: the emulator
  // logged only GETs, and every table, file and object is as it was.
  void expectNothingWritten(const snapshot& before) {
    for (const auto& req : bed_->cos().log()) {
      EXPECT_EQ(req.method, "GET") << req.host << req.path;
    }
    const snapshot after = take(*bed_, *bed_);
    EXPECT_EQ(after.checksums, before.checksums) << "a table changed";
    EXPECT_EQ(after.files, before.files) << "a file changed";
    EXPECT_EQ(after.objects, before.objects) << "an object changed";
  }

  // The lines every run of a good set-up starts with.
  std::string header() const {
    auto version = bed_->db().query("SELECT VERSION()");
    // MariaDB's own login method.
    const std::string login = "database: logged in (mysql_native_password); ";
    std::string out = login + "server version " +
                      version.at(0).at(0).value_or("") +
                      "\n"
                      "database: table users is InnoDB\n"
                      "database: table user_profiles is InnoDB\n"
                      "database: privileges proven: the locking read of 100 "
                      "fixture rows and an UPDATE of user_profiles, rolled "
                      "back\n"
                      "settings: bucket " +
                      std::string(support::Bucket) + " confirmed; endpoint " +
                      bed_->cos().bucketUrl() +
                      "; credentials present (not shown)\n"
                      "media: 10 avatars prepared under object prefix "
                      "avatars, public base " +
                      bed_->cos().publicBase() + "/\n";
    for (const auto& a : bed_->assets()) {
      out += "media: " + a.File + ": legacy URL serves the same bytes\n";
    }
    return out;
  }

  std::string objectLines(const std::string& state) const {
    std::string out;
    for (const auto& a : bed_->assets()) {
      out += "object " + a.Key + ": " + state + "\n";
      out += "object " + a.ThumbnailKey + ": " + state + "\n";
    }
    return out;
  }

  std::string migrate() {
    std::string dir = Testbed::NewBackupDir();
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
  }

  void setLink(int64_t id, const std::string& url) const {
    bed_->db().exec(
        "UPDATE user_profiles SET avatar_url=" + ScratchDb::Quote(url) +
        " WHERE user_id=" + std::to_string(id));
  }

  // A database account of the sandbox with only the given grants, and the
  // operator's environment logging in with it.
  std::map<std::string, std::string> envAs(const std::string& user,
                                           const std::string& grants) const {
    bed_->db().exec("DROP USER IF EXISTS '" + user + "'@'127.0.0.1'");
    bed_->db().exec("CREATE USER '" + user +
                    "'@'127.0.0.1' IDENTIFIED BY 'limited-pw-7'");
    bed_->db().exec(grants);
    auto env = bed_->env();
    env["IM_DB_DSN"] = user + ":limited-pw-7@tcp(127.0.0.1:3307)/im";
    return env;
  }

  std::unique_ptr<Testbed> bed_;
};

Node parseReport(const std::string& out) {
  auto doc = platform::json::Parse(out);
  EXPECT_TRUE(doc.ok()) << out;
  return doc.ok() ? std::move(doc).value() : Node{};
}

std::vector<std::string> reasonsOf(const Node& doc) {
  std::vector<std::string> out;
  if (const Node* r = doc.find("reasons")) {
    for (const Node& n : r->items) out.push_back(n.text);
  }
  return out;
}

TEST_F(CheckTest, FreshBucketIsReadyToMigrate) {
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, header() + objectLines("absent; the apply will create it") +
                       "links: 100 fixture profiles: 100 at the legacy URL, 0 "
                       "at the new URL, 0 other\n" +
                       ready(20, 100));
  Node doc = parseReport(r.out);
  EXPECT_EQ(doc.find("verdict")->text, "ready");
  EXPECT_EQ(doc.find("toCreate")->integer, 20);
  EXPECT_EQ(doc.find("toSwitch")->integer, 100);
  EXPECT_TRUE(reasonsOf(doc).empty());
  EXPECT_EQ(doc.find("objects")->items.size(), 20u);
  EXPECT_EQ(doc.find("media")->items.at(0).find("sha256")->text,
            bed_->assets().at(0).SHA256);
  EXPECT_EQ(doc.find("database")->find("privileges")->text, "proven");
  // Compact JSON on one line, with the project's encoder.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

TEST_F(CheckTest, AfterTheMigrationAndAfterTheRestore) {
  const std::string dir = migrate();
  auto r = check({"--backup-dir=" + dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, header() + objectLines("public, byte-exact") +
                       "links: 100 fixture profiles: 0 at the legacy URL, 100 "
                       "at the new URL, 0 other\n"
                       "backup: before.json: every planned change is in the "
                       "database (100 of 100)\n"
                       "backup: result.json present, restored.json absent\n"
                       "verdict: migrated and verified\n");
  EXPECT_EQ(parseReport(r.out).find("verdict")->text, "migrated");

  auto undo = support::RunRestore(
      {"--confirm-database=im", "--apply", "--backup-dir=" + dir}, bed_->env());
  ASSERT_EQ(undo.status, 0) << undo.err;
  r = check({"--backup-dir=" + dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, header() + objectLines("public, byte-exact") +
                       "links: 100 fixture profiles: 100 at the legacy URL, 0 "
                       "at the new URL, 0 other\n"
                       "backup: before.json: no planned change is in the "
                       "database\n"
                       "backup: result.json present, restored.json present\n"
                       "verdict: restored\n");
  Node doc = parseReport(r.out);
  EXPECT_EQ(doc.find("verdict")->text, "restored");
  EXPECT_TRUE(doc.find("backup")->find("restoredJson")->boolean);
  // Without the backup directory the same state is a migration that can
  // run again, with nothing left to upload.
  r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(ready(0, 100)), std::string::npos) << r.err;
}

// How a blocked state is made (returning the options it is checked with),
// and the reasons it must give, which may depend on those options.
using blockedState = std::function<std::vector<std::string>(CheckTest&)>;
using blockedReasons = std::function<std::vector<std::string>(
    CheckTest&, const std::vector<std::string>& extra)>;

// A state that one statement on the database makes, checked without options.
blockedState bySql(std::string sql) {
  return [sql](CheckTest& t) {
    t.bed_->db().exec(sql);
    return std::vector<std::string>{};
  };
}

// Reasons that name nothing the set-up made.
blockedReasons fixedReasons(std::vector<std::string> reasons) {
  return [reasons](CheckTest&, const std::vector<std::string>&) {
    return reasons;
  };
}

// The blocked states, one row each: how the row is made, the options it is
// checked with, and every reason it must give, in order.
TEST_F(CheckTest, EveryBlockedStateNamesEachReason) {
  const struct {
    const char* name;
    blockedState make;
    blockedReasons reasons;
  } cases[] = {
      {"object left private by a failed ACL grant",
       [](CheckTest& t) -> std::vector<std::string> {
         support::Fault f;
         f.op = "acl";
         f.status = 500;
         f.code = "InternalError";
         t.bed_->cos().fault(f);
         auto r = t.bed_->apply(Testbed::NewBackupDir());
         EXPECT_EQ(r.status, 1);
         t.bed_->cos().clearFaults();
         return {};
       },
       [](CheckTest& t, const auto&) -> std::vector<std::string> {
         return {"object " + t.bed_->assets()[0].Key +
                 ": private: byte-exact but the public URL answers HTTP 403; "
                 "the apply cannot repair it"};
       }},
      {"object with other bytes",
       [](CheckTest& t) -> std::vector<std::string> {
         t.bed_->cos().seed(t.bed_->assets()[3].ThumbnailKey, "not a JPEG",
                            "image/jpeg", true);
         return {};
       },
       [](CheckTest& t, const auto&) -> std::vector<std::string> {
         return {"object " + t.bed_->assets()[3].ThumbnailKey +
                 ": other bytes than this media set's; the apply will not "
                 "overwrite it"};
       }},
      {"media file that differs from its legacy URL",
       [](CheckTest& t) -> std::vector<std::string> {
         t.bed_->cos().seedSite("/uploads/" + t.bed_->assets()[2].File,
                                "an older image", "image/png");
         return {};
       },
       [](CheckTest& t, const auto&) -> std::vector<std::string> {
         return {"media: " + t.bed_->assets()[2].File +
                 ": legacy URL serves other bytes than the local file"};
       }},
      {"half-switched database with its backup directory",
       [](CheckTest& t) -> std::vector<std::string> {
         const std::string dir = t.migrate();
         for (const auto& u : support::FixtureUsers()) {
           if (u.id % 3 == 0) t.setLink(u.id, *u.avatarUrl);
         }
         return {"--backup-dir=" + dir};
       },
       [](CheckTest&, const auto&) -> std::vector<std::string> {
         std::vector<int64_t> left;
         for (int64_t id = 3; id <= 99; id += 3) left.push_back(id);
         std::string ids;
         for (int64_t id : left) {
           ids += (ids.empty() ? "" : ", ") + std::to_string(id);
         }
         return {"links: mixed: 67 at the new URL, 33 at the legacy URL",
                 "backup: before.json: mixed: 67 of 100 planned changes are in "
                 "the database; not in it: " +
                     ids,
                 "backup: result.json says the links were switched, but the "
                 "database does not hold the new links"};
       }},
      {"a link somebody chose",
       [](CheckTest& t) -> std::vector<std::string> {
         t.setLink(37, "https://sorane.app/uploads/mine.png");
         return {};
       },
       fixedReasons({"links: profiles holding neither link: 37"})},
      {"MyISAM table", bySql("ALTER TABLE user_profiles ENGINE=MyISAM"),
       fixedReasons({"database: table user_profiles is MyISAM, not "
                     "transactional (InnoDB); the apply refuses it"})},
      // The table is renamed away rather than dropped, so that the proof
      // that nothing was written covers its rows too.
      {"users missing", bySql("RENAME TABLE users TO users_away"),
       fixedReasons(
           {"database: table users is missing or not visible to this account",
            "database: privileges not checked (no fixture rows read)",
            "links: cannot load fixture profiles"})},
      {"user_profiles a view",
       bySql("RENAME TABLE user_profiles TO profiles_away; CREATE VIEW "
             "user_profiles AS SELECT * FROM profiles_away"),
       fixedReasons({"database: table user_profiles is not a base table (a "
                     "view?); the apply refuses it"})},
      {"backup directory whose before.json was edited",
       [](CheckTest& t) -> std::vector<std::string> {
         const std::string real = t.migrate();
         std::string text = fakes::ReadFile(real + "/before.json");
         const std::string from = "\"oldUrl\": \"https://sorane.app/uploads/";
         text.replace(text.find(from), from.size(), from + "../uploads/");
         const std::string dir = Testbed::NewBackupDir("-edited");
         EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
         std::ofstream(dir + "/before.json", std::ios::binary) << text;
         return {"--backup-dir=" + dir};
       },
       [](CheckTest&, const auto& extra) -> std::vector<std::string> {
         const std::string dir =
             extra.at(0).substr(std::string("--backup-dir=").size());
         return {"backup: " + dir +
                 "/before.json: profile 1 has an oldUrl that is not its "
                 "legacy URL"};
       }},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) SetUp();
    std::vector<std::string> extra = c.make(*this);
    const std::vector<std::string> want = c.reasons(*this, extra);
    auto r = check(extra);
    EXPECT_EQ(r.status, 1) << r.err;
    Node doc = parseReport(r.out);
    EXPECT_EQ(doc.find("verdict")->text, "blocked");
    EXPECT_EQ(reasonsOf(doc), want);
    std::string tail = "verdict: blocked\n";
    for (const auto& w : want) tail += "blocked: " + w + "\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  }
}

TEST_F(CheckTest, RefusedLoginAndMissingPrivilegesAreNamed) {
  const std::vector<std::string> noDatabase{
      "settings: not checked (no database login)",
      "media: not checked (the settings are not usable)",
      "objects: not checked (the media are not usable)"};
  const struct {
    const char* name;
    std::function<std::map<std::string, std::string>(CheckTest&)> env;
    std::vector<std::string> reasons;
  } cases[] = {
      {"wrong password",
       [](CheckTest& t) {
         auto env = t.bed_->env();
         env["IM_DB_DSN"] =
             ScratchDb::User() + ":not-the-password@tcp(127.0.0.1:3307)/im";
         return env;
       },
       {}},
      {"account without UPDATE",
       [](CheckTest& t) {
         return t.envAs("reader", "GRANT SELECT ON `" + t.bed_->db().name() +
                                      "`.* TO 'reader'@'127.0.0.1'");
       },
       {"database: UPDATE on user_profiles failed (error 1142)"}},
      {"account without the read the locking read needs",
       [](CheckTest& t) {
         const std::string db = "`" + t.bed_->db().name() + "`";
         return t.envAs("nolock", "GRANT SELECT ON " + db +
                                      ".system_configs TO "
                                      "'nolock'@'127.0.0.1'; GRANT SELECT, "
                                      "UPDATE ON " +
                                      db +
                                      ".user_profiles TO 'nolock'@'127.0.0.1'");
       },
       {"database: table users is missing or not visible to this account",
        "database: privileges not checked (no fixture rows read)",
        "links: cannot load fixture profiles"}},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) SetUp();
    auto r = check({}, c.env(*this));
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> want = c.reasons;
    if (want.empty()) {
      want = {"database: login refused by the server (error 1045)"};
      want.insert(want.end(), noDatabase.begin(), noDatabase.end());
    }
    Node doc = parseReport(r.out);
    EXPECT_EQ(reasonsOf(doc), want) << r.err;
  }
}

TEST_F(CheckTest, RefusedLoginOfTheMysql8FrontNamesItsNumber) {
  // Production is MySQL 8: the login goes through the front, in a network
  // of its own where 127.0.0.1:3307 is the front and 443 a relay to the
  // emulator.
  support::PrivateNetwork net;
  support::FrontOptions o;
  o.listenFd = net.listen(3307);
  support::Mysql8Front front(o);
  support::TcpRelay cos(443, false, net.listen(443));
  auto env = bed_->env();
  env["IM_DB_DSN"] = ScratchDb::User() +
                     ":not-the-password@tcp(127.0.0.1:3307)/im?" + front.pin();
  support::ProcessResult r;
  net.run([&] { r = support::RunCheck(bed_->baseArgs(), env); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "database: login refused by the server (error 1045)\n");
  ASSERT_EQ(front.logins().size(), 1u);
  EXPECT_NE(front.logins()[0].find("result=denied"), std::string::npos);
  // The right password through the same front: the state itself.
  env["IM_DB_DSN"] = bed_->env()["IM_DB_DSN"] + "?" + front.pin();
  net.run([&] { r = support::RunCheck(bed_->baseArgs(), env); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(ready(20, 100)), std::string::npos) << r.err;
}

TEST_F(CheckTest, LockedFixtureRowFailsTheLockingReadWithItsNumber) {
  // The application holds user 37's row; the server gives up waiting after
  // a second, as it would after its own limit in production.
  bed_->db().exec("SET GLOBAL innodb_lock_wait_timeout=1");
  support::HeldRow row(bed_->db(), 37);
  ASSERT_TRUE(row.held());
  auto r = check();
  row.rollback();
  bed_->db().exec("SET GLOBAL innodb_lock_wait_timeout=50");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(reasonsOf(parseReport(r.out)),
            std::vector<std::string>{"database: the locking read of the "
                                     "fixture rows failed (error 1205)"});
}

TEST_F(CheckTest, SignalEndsTheCheckAtOnceWithoutAVerdict) {
  // The check waits for user 37's row, which the application holds; an
  // interrupt ends the wait, and nothing after it is reported as found.
  // Left at their default, the others would end it silently (SIGQUIT with a
  // core dump), and the operator could not tell a check cut short.
  bool first = true;
  for (int sig : {SIGTERM, SIGQUIT, SIGUSR1, SIGRTMIN + 2}) {
    const std::string name = platform::process::SignalName(sig);
    SCOPED_TRACE(name);
    if (!std::exchange(first, false)) SetUp();
    support::HeldRow row(bed_->db(), 37);
    ASSERT_TRUE(row.held());
    const snapshot before = beforeTheCheck();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    std::vector<std::string> argv{support::CheckPath()};
    for (const auto& a : bed_->baseArgs()) argv.push_back(a);
    support::Background cmd(argv, bed_->env(), log);
    ASSERT_TRUE(support::WaitForLockWait(bed_->db()));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(cmd.signal(sig));
    EXPECT_EQ(cmd.wait(10), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    row.rollback();
    const std::string text = fakes::ReadFile(log);
    const std::string last =
        "interrupted by " + name + "; no verdict, nothing changed\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    EXPECT_EQ(text.find("verdict:"), std::string::npos) << text;
    EXPECT_EQ(text.find("failed"), std::string::npos) << text;
    expectNothingWritten(before);
  }
}

TEST_F(CheckTest, ClosedStandardOutputEndsWithTheWriteError) {
  support::ProcessOptions closed;
  closed.closedStdout = true;
  auto r = support::RunCheck(bed_->baseArgs(), bed_->env(), closed);
  EXPECT_EQ(r.status, 1);
  const std::string last = "write /dev/stdout: broken pipe\n";
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

TEST_F(CheckTest, LegacyHostThatIsGoneDoesNotBlock) {
  // Everything the emulator serves is gone, the legacy uploads with it.
  bed_->cos().reset();
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& a : bed_->assets()) {
    EXPECT_NE(r.err.find("media: " + a.File +
                         ": legacy URL not reachable (HTTP 404)\n"),
              std::string::npos);
  }
  EXPECT_NE(r.err.find(ready(20, 100)), std::string::npos);
}

TEST_F(CheckTest, GuardsAndOptionsRefuseBeforeAnything) {
  const std::string dir = migrate();
  const std::string linked = Testbed::NewBackupDir("-link");
  ASSERT_EQ(symlink(dir.c_str(), linked.c_str()), 0);
  // L leads out of /www, and beside its target lies a copy of the real
  // record: lexically the path names the real directory, the kernel would
  // read the copy.
  support::LinkOutOfBackupRoot out;
  out.copyRecord(dir);
  ASSERT_TRUE(out.ok());
  const std::string throughLink = out.through(dir);
  const std::string backAgain =
      "/www/backup/../backup/" + dir.substr(dir.rfind('/') + 1);
  auto noEnv = bed_->env();
  noEnv.erase("IM_ENV");
  auto otherDb = bed_->env();
  otherDb["IM_DB_DSN"] = ScratchDb::User() + ":x@tcp(127.0.0.1:3306)/im";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    int status;
    std::string errStart;
  } cases[] = {
      {"not production",
       {},
       noEnv,
       1,
       "this scoped tool requires IM_ENV=production\n"},
      {"another database",
       {},
       otherDb,
       1,
       "database target confirmation failed\n"},
      {"backup directory outside the rule",
       {"--backup-dir=/tmp/x"},
       bed_->env(),
       1,
       "backup directory must be an existing scoped "
       "/www/backup/sorane-cos-avatars-* directory\n"},
      {"backup directory that is a link",
       {"--backup-dir=" + linked},
       bed_->env(),
       1,
       "backup directory " + linked +
           " is not a directory (a symbolic link is refused)\n"},
      {"backup directory through a link and \"..\"",
       {"--backup-dir=" + throughLink},
       bed_->env(),
       1,
       "backup directory " + throughLink +
           " must be given without \"..\" elements\n"},
      {"backup directory with \"..\" and no link",
       {"--backup-dir=" + backAgain},
       bed_->env(),
       1,
       "backup directory " + backAgain +
           " must be given without \"..\" elements\n"},
      {"no apply here",
       {"--apply"},
       bed_->env(),
       2,
       "flag provided but not defined: -apply\nUsage of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(c.extra, c.env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Refused before the settings: neither the bucket nor a legacy URL was
    // asked for anything.
    EXPECT_TRUE(bed_->cos().log().empty());
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err, c.errStart);
    }
  }
}

}  // namespace
}  // namespace check
