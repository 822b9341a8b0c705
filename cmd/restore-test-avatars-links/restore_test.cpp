// The undo through the real binary, in the sandbox, after a real migration:
// the scratch MariaDB holding the fixture users, the COS emulator, and the
// backup directory the migration wrote.
#include "platform/process/signals.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/process.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/guard_runs.hpp"
#include "tests/testbed/held_row.hpp"
#include "tests/testbed/seed.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace restore {
namespace {

using namespace std::chrono_literals;
using fakes::ReadFile;
using support::RelayAction;
using support::ScratchDb;
using support::Testbed;

// Spelled out by hand, so the expected texts do not depend on the code under test. The SQL that
// adds user 101 repeats the same text, so the two must change together.
constexpr const char* batch = "cn-adults-20260831-v1";

// The expected line byte for byte: compact, keys in sorted order, a newline at the end. dir goes
// in without JSON escaping, so it must hold no quote, backslash or control character.
std::string dryRunReport(const std::string& dir, int toRestore) {
  return "{\"backup\":\"" + dir + "\",\"batch\":\"" + batch +
         "\",\"dryRun\":true,\"toRestore\":" + std::to_string(toRestore) +
         ",\"users\":100}\n";
}

// Here restored counts the rows written, not the rows looked at: with 33 of the 100 links already
// legacy it is 67, while users stays 100.
std::string resultReport(const std::string& dir, int restored) {
  return "{\"backup\":\"" + dir + "\",\"batch\":\"" + batch +
         "\",\"restored\":" + std::to_string(restored) + ",\"users\":100}\n";
}

// restored.json as an operator reads it, written out by hand: the users
// whose ids satisfy changed went from their object URL back to legacy.
std::string restoredRecord(const std::string& dir,
                           const std::vector<support::SeedUser>& migrated,
                           const std::function<bool(int64_t)>& changed) {
  std::string items;
  // Counts the items and also places the separators: it is 0 at the first item, which gets none,
  // and a later item is preceded by a comma and a newline. At the end it is the expected restored
  // count.
  int n = 0;
  const auto legacy = support::FixtureUsers();
  // The index pairs the two lists, so migrated[i] and legacy[i] must be the same user, once at the
  // object URL and once at the legacy URL.
  for (size_t i = 0; i < migrated.size(); ++i) {
    if (!changed(migrated[i].id)) continue;
    items += std::string(n++ ? ",\n" : "") +
             "    {\n      \"id\": " + std::to_string(migrated[i].id) +
             ",\n      \"publicId\": \"" + *migrated[i].publicId +
             "\",\n      \"fromUrl\": \"" + *migrated[i].avatarUrl +
             "\",\n      \"toUrl\": \"" + *legacy[i].avatarUrl + "\"\n    }";
  }
  return "{\n  \"backup\": \"" + dir + "\",\n  \"batch\": \"" + batch +
         "\",\n  \"restored\": " + std::to_string(n) +
         ",\n  \"users\": 100,\n  \"replacements\": " +
         (n ? "[\n" + items + "\n  ]" : std::string("[]")) + "\n}\n";
}

// lstat looks at the name itself and does not follow a symbolic link. A failed call gives 0, which
// cannot pass for the expected 0600. The mask drops the file type and keeps the permission and
// special bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The stream is a temporary, so the text is flushed and the file closed when the statement ends,
// before a command that reads it is started.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The restore's own network: a relay in front of the database at the one
// address the command accepts.
struct RelayedDatabase {
  // Must stay declared before db: members are built in this order and db is initialized with
  // net.listen. They are destroyed in reverse, so the relay goes first.
  support::PrivateNetwork net;
  support::TcpRelay db{3307, true, net.listen(3307)};
};

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    bed_ = std::make_unique<Testbed>();
    backup_ = Testbed::NewBackupDir();
    auto r = bed_->apply(backup_);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(bed_->allMigrated());
    // The object URLs the links should hold now, worked out from the assets and not read from the
    // database. User id n is at index n - 1, so migrated_[4] is user 5.
    migrated_ = support::FixtureUsersAt(support::URLsByFile(bed_->assets()));
  }

  support::ProcessResult restore(
      const std::vector<std::string>& extra,
      const support::ProcessOptions& opts = {}) const {
    std::vector<std::string> args{"--confirm-database=im"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = support::RunRestore(args, bed_->env(), opts);
    bed_->expectNoSecrets(r.out, "standard output");
    bed_->expectNoSecrets(r.err, "standard error");
    return r;
  }
  support::ProcessResult dryRun(const std::string& dir) const {
    return restore({"--backup-dir=" + dir});
  }
  support::ProcessResult apply(const std::string& dir) const {
    return restore({"--apply", "--backup-dir=" + dir});
  }
  // A dry run and then an apply on dir, each refused with err and printing
  // nothing; after each, what it must have left alone is checked.
  void expectBothRefused(const std::string& dir, const std::string& err,
                         const std::function<void()>& leftAlone = {}) const {
    for (bool applied : {false, true}) {
      SCOPED_TRACE(applied ? "apply" : "dry run");
      auto r = applied ? apply(dir) : dryRun(dir);
      EXPECT_EQ(r.status, 1) << dir;
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.out, "") << dir;
      if (leftAlone) leftAlone();
    }
  }
  // The whole command line of apply(backup_), program first.
  std::vector<std::string> applyArgv() const {
    return {support::RestorePath(), "--confirm-database=im", "--apply",
            "--backup-dir=" + backup_};
  }

  // A new backup directory holding before.json with the given text.
  std::string backupWith(const std::string& beforeText) const {
    std::string dir = Testbed::NewBackupDir("-edited");
    // The name must still be free: mkdir would fail on an existing one. Making the directory here
    // leaves the migration's own record in backup_ as it is.
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    writeFile(dir + "/before.json", beforeText);
    return dir;
  }

  // Waits (up to 5 s) until no session on the test's database but the
  // asker's runs a statement: the idle holder of a row does not count.
  bool statementsEnd() const {
    for (int i = 0; i < 100; ++i) {
      auto rows = bed_->db().query(
          "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB=" +
          ScratchDb::Quote(bed_->db().name()) +
          " AND COMMAND <> 'Sleep' AND ID <> CONNECTION_ID()");
      if (!rows.empty() && rows[0][0] == std::string("0")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Those sessions, for a failure's message.
  std::string statementsLeft() const {
    std::string text;
    for (const auto& row : bed_->db().query(
             "SELECT ID, COMMAND, STATE, LEFT(INFO, 60) FROM "
             "information_schema.PROCESSLIST WHERE DB=" +
             ScratchDb::Quote(bed_->db().name()) +
             " AND COMMAND <> 'Sleep' AND ID <> CONNECTION_ID()")) {
      for (const auto& v : row) text += (v ? *v : std::string("NULL")) + " | ";
      text += "\n";
    }
    return text;
  }

  // Writes the link straight to the table, past both commands, to stand for a migration, an undo
  // or an edit made elsewhere.
  void setLink(int64_t id, const std::string& url) const {
    bed_->db().exec(
        "UPDATE user_profiles SET avatar_url=" + ScratchDb::Quote(url) +
        " WHERE user_id=" + std::to_string(id));
  }

  std::unique_ptr<Testbed> bed_;
  std::string backup_;
  std::vector<support::SeedUser> migrated_;
};

// The tests that keep a run waiting for a held row, which need the server's
// lock wait limit long, and the one that takes the server's one read-only
// account (its init_connect): CMakeLists.txt locks each suite, so that a test
// renamed or added to one keeps its lock.
class RestoreLockWait : public RestoreTest {};
class RestoreOnReadOnlyServer : public RestoreTest {};

TEST_F(RestoreTest, DryRunThenApplyPutsEveryLinkBack) {
  // Taken before the first run and holding more than the fixture users, so it serves twice: to
  // show that the dry run changed nothing, and later that ids above 100 kept their links.
  const auto untouched = support::AvatarLinks(bed_->db());
  auto dry = dryRun(backup_);
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.out, dryRunReport(backup_, 100));
  EXPECT_EQ(support::AvatarLinks(bed_->db()), untouched);
  EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));

  // Forgets the requests the migration made, so that whatever the log holds afterwards came from
  // the restore.
  bed_->cos().clearLog();
  auto r = apply(backup_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, resultReport(backup_, 100));
  EXPECT_TRUE(bed_->allLegacy());
  // Only the fixture rows changed, and nothing went to the object store.
  auto now = support::AvatarLinks(bed_->db());
  for (const auto& [id, url] : untouched) {
    if (id > 100) {
      EXPECT_EQ(now[id], url) << id;
    }
  }
  EXPECT_TRUE(bed_->cos().log().empty());
  // The restore takes back links only: the 20 stored objects stay where they are.
  EXPECT_EQ(bed_->cos().keys().size(), 20u);

  EXPECT_EQ(modeOf(backup_ + "/restored.json"), 0600u);
  EXPECT_EQ(ReadFile(backup_ + "/restored.json"),
            restoredRecord(backup_, migrated_, [](int64_t) { return true; }));

  // The same record never restores twice, and nothing changes.
  setLink(5, *migrated_[4].avatarUrl);
  // With link 5 back at its object URL there is one link this run could restore, so only the
  // existing restored.json can stop it. Had the run gone on, link 5 would be legacy afterwards.
  auto again = apply(backup_);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, backup_ +
                           "/restored.json already exists; these links were "
                           "restored before; database links unchanged\n");
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(bed_->fixtureLinks()[5], *migrated_[4].avatarUrl);
  // A dry run still reads it.
  EXPECT_EQ(dryRun(backup_).out, dryRunReport(backup_, 1));
}

TEST_F(RestoreTest, HalfSwitchedDatabaseRestoresOnlyTheMigratedRows) {
  const auto legacy = support::FixtureUsers();
  for (const auto& u : legacy) {
    // Ids 3, 6 up to 99 go back to legacy, 33 rows, which leaves 67 at their object URL. The plan
    // still covers all 100, but for the 33 From equals To, so they are not counted or listed.
    if (u.id % 3 == 0) setLink(u.id, *u.avatarUrl);
  }
  auto migratedNow = [](int64_t id) { return id % 3 != 0; };
  EXPECT_EQ(dryRun(backup_).out, dryRunReport(backup_, 67));
  auto r = apply(backup_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, resultReport(backup_, 67));
  EXPECT_TRUE(bed_->allLegacy());
  EXPECT_EQ(ReadFile(backup_ + "/restored.json"),
            restoredRecord(backup_, migrated_, migratedNow));
}

TEST_F(RestoreTest, NothingLeftToRestoreWritesNoRecordSoTheUndoStaysPossible) {
  // After an uncertain commit there is no result.json; the database says
  // what is left to do.
  ASSERT_TRUE(std::filesystem::remove(backup_ + "/result.json"));
  for (const auto& u : support::FixtureUsers()) setLink(u.id, *u.avatarUrl);
  EXPECT_EQ(dryRun(backup_).out, dryRunReport(backup_, 0));
  // Nothing to restore, as when a restore runs while the migration still
  // uploads: no record is left to refuse the real undo.
  auto r = apply(backup_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, resultReport(backup_, 0));
  EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));

  // The migration then commits: the same directory undoes it.
  for (const auto& u : migrated_) setLink(u.id, *u.avatarUrl);
  // This succeeds only because the run before it left no restored.json. A record with zero
  // replacements would have blocked the real undo.
  auto undo = apply(backup_);
  ASSERT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out, resultReport(backup_, 100));
  EXPECT_TRUE(bed_->allLegacy());
  EXPECT_EQ(ReadFile(backup_ + "/restored.json"),
            restoredRecord(backup_, migrated_, [](int64_t) { return true; }));
}

TEST_F(RestoreTest, ProfileThatIsNotAsTheMigrationLeftItRefusesTheRun) {
  const struct {
    const char* name;
    std::string sql;
    std::string err;
  } cases[] = {
      {"edited after the migration",
       "UPDATE user_profiles SET "
       "avatar_url='https://sorane.app/uploads/mine.png' WHERE user_id=37",
       "profile 37 has an edited avatar; refusing to overwrite it\n"},
      {"deleted user", "UPDATE users SET deleted_at=NOW() WHERE id=64",
       "profile 64 is missing from the fixture profiles; refusing to "
       "restore\n"},
      {"another fixture user",
       "INSERT INTO users (id, public_id, is_test, test_batch) VALUES "
       "(101, 'TESTCN000999', 1, 'cn-adults-20260831-v1');"
       "INSERT INTO user_profiles (user_id, avatar_url) VALUES "
       "(101, 'https://sorane.app/uploads/90002811-1.png')",
       "profile 101 is not in before.json; refusing to restore\n"},
      {"public id moved to another user",
       "UPDATE users SET public_id='TESTCN000999' WHERE id=12",
       "profile 12 has another public id than in before.json; refusing to "
       "restore\n"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) SetUp();
    bed_->db().exec(c.sql);
    const auto links = support::AvatarLinks(bed_->db());
    expectBothRefused(backup_, c.err, [&] {
      EXPECT_EQ(support::AvatarLinks(bed_->db()), links);
    });
    EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
  }
}

TEST_F(RestoreTest, EditedBackupRecordIsRefusedBeforeAnyChange) {
  const std::string real = ReadFile(backup_ + "/before.json");
  const std::string editedOld = support::RespellFirstLegacyLink(real);
  ASSERT_NE(editedOld, real);
  // The last replacement and the comma before it removed.
  std::string shorter = real;
  const size_t last = shorter.rfind(",\n    {\n      \"id\": 100,");
  const size_t end = shorter.find("    }\n", last) + 6;
  shorter.erase(last, end - last - 1);

  const struct {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"oldUrl edited", editedOld,
       "profile 1 has an oldUrl that is not its legacy URL"},
      {"one replacement less", shorter, "expected 100 replacements; found 99"},
      {"broken JSON", real.substr(0, real.size() / 2),
       "invalid JSON at offset " + std::to_string(real.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = backupWith(c.text);
    expectBothRefused(dir, dir + "/before.json: " + c.reason +
                               "; database links unchanged\n");
    EXPECT_TRUE(bed_->allMigrated());
    EXPECT_FALSE(std::filesystem::exists(dir + "/restored.json"));
  }

  // A symbolic link in place of the record, even to the real one.
  const std::string linked = Testbed::NewBackupDir("-linked");
  ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
  ASSERT_EQ(symlink((backup_ + "/before.json").c_str(),
                    (linked + "/before.json").c_str()),
            0);
  auto r = apply(linked);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, linked +
                       "/before.json is not a regular file; database links "
                       "unchanged\n");
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(RestoreTest, BackupDirectoryOutsideTheRuleIsRefused) {
  const std::string rule =
      "backup directory must be an existing scoped "
      "/www/backup/sorane-cos-avatars-* directory\n";
  // NewBackupDir gives a name without making the directory, so this one fits the naming rule but
  // does not exist.
  const std::string missing = Testbed::NewBackupDir("-missing");
  const std::string linked = Testbed::NewBackupDir("-link");
  ASSERT_EQ(symlink(backup_.c_str(), linked.c_str()), 0);
  const std::string file = Testbed::NewBackupDir("-file");
  writeFile(file, "");
  const std::string outside = "/tmp/sorane-cos-avatars-outside";
  std::filesystem::create_directory(outside);
  // Gives the directory outside the root a valid record, so that its location is the only thing
  // wrong with it. Overwriting lets the test run again after one that stopped before its cleanup,
  // as the path is fixed.
  std::filesystem::copy_file(backup_ + "/before.json", outside + "/before.json",
                             std::filesystem::copy_options::overwrite_existing);
  // The first eight break the naming rule and get the usage text. The last three have a proper
  // name and fail only when the directory is opened, so their message names the path and says the
  // links are unchanged. The entry under /www/backup-x catches a check that compares only the
  // start of the path.
  const struct {
    std::string dir;
    std::string err;
  } cases[] = {
      {"", rule},
      {outside, rule},
      {"/www/backup", rule},
      {"/www/backup/other-x", rule},
      {"/www/backup-x/sorane-cos-avatars-1", rule},
      {"/www/backup/deeper/sorane-cos-avatars-x", rule},
      {backup_ + "/.", rule},
      {"www/backup/sorane-cos-avatars-x", rule},
      {missing, "open " + missing +
                    ": no such file or directory; database links "
                    "unchanged\n"},
      {linked, "backup directory " + linked +
                   " is not a directory (a symbolic link is refused); "
                   "database links unchanged\n"},
      {file, "backup directory " + file +
                 " is not a directory (a symbolic link is refused); "
                 "database links unchanged\n"},
  };
  for (const auto& c : cases) {
    auto r = apply(c.dir);
    EXPECT_EQ(r.status, 1) << c.dir;
    EXPECT_EQ(r.err, c.err) << c.dir;
    EXPECT_EQ(r.out, "") << c.dir;
  }
  EXPECT_TRUE(bed_->allMigrated());
  std::filesystem::remove_all(outside);

  // Typed with a trailing slash, the directory is reported as typed.
  auto slashed = dryRun(backup_ + "/");
  // A slash at the end is accepted, although the same path ending in "/." is refused above. The
  // report must repeat the slash and not a tidied path.
  ASSERT_EQ(slashed.status, 0) << slashed.err;
  EXPECT_EQ(slashed.out, dryRunReport(backup_ + "/", 100));
}

TEST_F(RestoreTest, BackupPathWithDotDotIsRefusedBeforeAnything) {
  // L is a symbolic link out of /www, and next to its target lies a copy of
  // the real record: lexically the path names /www/backup/<T>.
  support::LinkOutOfBackupRoot out;
  out.copyRecord(backup_);
  ASSERT_TRUE(out.ok());
  const std::string name = backup_.substr(backup_.rfind('/') + 1);
  for (const std::string& dir :
       {out.through(backup_), "/www/backup/../backup/" + name}) {
    expectBothRefused(dir, "backup directory " + dir +
                               " must be given without \"..\" elements; "
                               "database links unchanged\n");
  }
  EXPECT_TRUE(bed_->allMigrated());
  EXPECT_FALSE(std::filesystem::exists(out.beside(backup_) + "/restored.json"));
  EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
}

TEST_F(RestoreLockWait, EditDuringTheTransactionRollsEverythingBack) {
  // The application holds user 37's row while the restore locks its way up
  // to it, then changes that link and lets go.
  support::HeldRow row(bed_->db(), 37);
  ASSERT_TRUE(row.held());
  support::ProcessResult r;
  std::thread runner([&] { r = apply(backup_); });
  EXPECT_TRUE(support::WaitForLockWait(bed_->db()));
  EXPECT_TRUE(
      row.exec("UPDATE user_profiles SET "
               "avatar_url='https://sorane.app/uploads/mine.png' "
               "WHERE user_id=37"));
  EXPECT_TRUE(row.commit());
  runner.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "fixture avatar changed since the plan was read; no database "
            "links restored\n");
  auto links = bed_->fixtureLinks();
  for (const auto& u : migrated_) {
    if (u.id == 37) continue;
    EXPECT_EQ(links[u.id], *u.avatarUrl) << u.id;
  }
  EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
}

TEST_F(RestoreLockWait, SignalDuringTheTransactionRollsBackAndSaysSo) {
  // The restore waits for user 37's row, which the application holds, with
  // 36 rows locked; an interrupt ends the wait at once, whichever signal
  // that would end the process it is.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                  SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(strsignal(sig));
    support::HeldRow row(bed_->db(), 37);
    ASSERT_TRUE(row.held());
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    support::Background cmd(applyArgv(), bed_->env(), log);
    ASSERT_TRUE(support::WaitForLockWait(bed_->db()));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(cmd.signal(sig));
    EXPECT_EQ(cmd.wait(10), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    // Its statement ended on the server too, while the row is still held:
    // the 36 rows it had locked are free for a run started right after.
    EXPECT_TRUE(statementsEnd())
        << "the restore still waits on the server: " << statementsLeft();
    row.rollback();
    EXPECT_EQ(ReadFile(log), "interrupted by " +
                                 platform::process::SignalName(sig) +
                                 "; database links unchanged\n");
    EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
    EXPECT_TRUE(bed_->allMigrated());
  }
}

TEST_F(RestoreTest, SecondApplyIsRefusedAtOnceWhileTheFirstRuns) {
  // One restore holds /www/backup while it waits in its transaction: a
  // second restore and a migration refuse before they read or write
  // anything, naming it; its dry run still looks on.
  RelayedDatabase n;
  n.db.arm({"FOR UPDATE", 10, RelayAction::Hold});
  fakes::TempDir logs;
  std::unique_ptr<support::Background> running;
  n.net.run([&] {
    running = std::make_unique<support::Background>(applyArgv(), bed_->env(),
                                                    logs.path() + "/run.log");
  });
  ASSERT_TRUE(n.db.waitFired(20s));
  const std::regex refused = support::RunLockRefusal(running->pid());
  auto again = apply(backup_);
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(std::regex_match(again.err, refused)) << again.err;
  EXPECT_EQ(again.out, "");
  const std::string dir = Testbed::NewBackupDir();
  auto migrate = bed_->apply(dir);
  EXPECT_EQ(migrate.status, 1);
  EXPECT_TRUE(std::regex_match(migrate.err, refused)) << migrate.err;
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(dryRun(backup_).status, 0);

  ASSERT_TRUE(running->signal(SIGTERM));
  EXPECT_EQ(running->wait(10), 1);
  EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
  auto done = apply(backup_);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(RestoreTest, TriggerThatKeepsOrRewritesALinkRollsEverythingBack) {
  // The two triggers need two different checks. In the first case user 50's row does not change,
  // so the count gives it away. In the second the row does change, so the count is right and only
  // reading the link back before the commit shows the wrong value.
  const struct {
    const char* name;
    const char* trigger;
    const char* err;
  } cases[] = {
      {"update changes no row", support::KeepLink50Trigger,
       "avatar restore count mismatch; transaction rolled back\n"},
      {"update writes another value",
       "CREATE TRIGGER rewrite_50 BEFORE UPDATE ON user_profiles FOR EACH ROW "
       "SET NEW.avatar_url = IF(NEW.user_id = 50, "
       "'https://sorane.app/uploads/rewritten.png', NEW.avatar_url)",
       "restored avatar link not held before commit; transaction rolled "
       "back\n"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trigger of the last case is still in its database, so the next case starts on a new one.
    if (!std::exchange(first, false)) SetUp();
    bed_->db().exec(c.trigger);
    auto r = apply(backup_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(bed_->allMigrated());
    EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
  }
}

TEST_F(RestoreTest, TableThatCannotRollBackIsRefusedBeforeAnything) {
  // On MyISAM the locks hold nothing and a rollback undoes nothing: with the
  // trigger that keeps user 50's link, 49 links would stay restored. The
  // rule's table is RequireTransactionalTables' own
  // (internal/fixturelinks/table_engines_test.cpp); this row shows the
  // restore applying it before anything.
  bool first = true;
  for (const char* table : {"users"}) {
    SCOPED_TRACE(table);
    if (!std::exchange(first, false)) SetUp();
    bed_->db().exec(std::string("ALTER TABLE ") + table + " ENGINE=MyISAM");
    bed_->db().exec(support::KeepLink50Trigger);
    const std::string refused = std::string("table ") + table +
                                " is not transactional (InnoDB); refusing to "
                                "run, nothing changed\n";
    expectBothRefused(backup_, refused);
    EXPECT_TRUE(bed_->allMigrated());
    EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
  }
}

TEST_F(RestoreTest, MissingTableIsAFailedFixtureRead) {
  const struct {
    const char* name;
    const char* sql;
    std::string err;
  } cases[] = {
      {"users missing", "RENAME TABLE users TO users_away",
       "cannot load fixture profiles\n"},
      {"user_profiles missing", "RENAME TABLE user_profiles TO profiles_away",
       "cannot load fixture profiles\n"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) SetUp();
    bed_->db().exec(c.sql);
    expectBothRefused(backup_, c.err);
    EXPECT_FALSE(std::filesystem::exists(backup_ + "/restored.json"));
  }
}

TEST_F(RestoreOnReadOnlyServer,
       ServerWhoseSessionsAreReadOnlyByDefaultIsRestored) {
  support::ReadOnlySessionAccount account(bed_->db());
  auto env = bed_->env();
  env["IM_DB_DSN"] = account.dsn();
  auto r = support::RunRestore(
      {"--confirm-database=im", "--apply", "--backup-dir=" + backup_}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, resultReport(backup_, 100));
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(RestoreLockWait, DirectorySwappedForALinkDuringTheRunKeepsTheRecord) {
  // While the restore waits for user 1's row, the backup directory is moved
  // away and a link to another directory holding a copy of its record takes
  // its name: restored.json still goes where the run checked.
  const std::string moved = backup_ + "-moved";
  const std::string elsewhere = Testbed::NewBackupDir("-elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::filesystem::copy_file(backup_ + "/before.json",
                             elsewhere + "/before.json");
  support::HeldRow row(bed_->db(), 1);
  ASSERT_TRUE(row.held());
  support::ProcessResult r;
  std::thread runner([&] { r = apply(backup_); });
  EXPECT_TRUE(support::WaitForLockWait(bed_->db()));
  std::filesystem::rename(backup_, moved);
  EXPECT_EQ(symlink(elsewhere.c_str(), backup_.c_str()), 0);
  EXPECT_TRUE(row.commit());
  runner.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, resultReport(backup_, 100));
  EXPECT_TRUE(bed_->allLegacy());
  EXPECT_TRUE(std::filesystem::exists(moved + "/restored.json"));
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/restored.json"));
}

TEST_F(RestoreLockWait, RecordThatCannotBeWrittenAfterCommit) {
  // Something else holds the name restored.json once the transaction is
  // under way: the exclusive create fails after the commit.
  support::ProcessResult r;
  // The claim is made while the restore waits for user 1's row.
  support::HeldRow row(bed_->db(), 1);
  ASSERT_TRUE(row.held());
  std::thread runner([&] { r = apply(backup_); });
  EXPECT_TRUE(support::WaitForLockWait(bed_->db()));
  EXPECT_EQ(
      symlink("/nonexistent-target", (backup_ + "/restored.json").c_str()), 0);
  EXPECT_TRUE(row.commit());
  runner.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "links restored but restore record could not be written; inspect "
            "database\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(RestoreTest, FileSizeLimitLeavesNoPartialRecordToBlockTheUndo) {
  // `ulimit -f 8` in the operator's shell: 8 KiB per file, less than
  // restored.json needs for 100 links. The write fails after the commit.
  std::vector<std::string> argv{"/bin/bash", "-c",
                                "ulimit -f 8 && exec \"$0\" \"$@\""};
  // After the script bash takes the first argument as $0 and the rest as $@, so the program path
  // and its options land in the right places. exec replaces the shell, so the status is that of
  // the command itself.
  for (const std::string& a : applyArgv()) argv.push_back(a);
  support::ProcessOptions o;
  o.env = bed_->env();
  auto r = support::RunProcess(argv, o);
  // Going over the limit also raises SIGXFSZ, whose default action kills the process. Status 1
  // with the usual message shows that the command got past it and reported a failed write.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "links restored but restore record could not be written; inspect "
            "database\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(bed_->allLegacy());
  // symlink_status does not follow links, so a dangling link under this name would count as a
  // leftover too.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(backup_ + "/restored.json")));

  // The directory still undoes a migration made again over it.
  for (const auto& u : migrated_) setLink(u.id, *u.avatarUrl);
  auto again = apply(backup_);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, resultReport(backup_, 100));
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(RestoreTest, ConnectionLostAfterTheCommitKeepsTheRecordOfTheChanges) {
  // The check after the commit is the second reading of the fixture rows;
  // the connection dies as it is sent, with all 100 links restored.
  RelayedDatabase n;
  // Lets the first query with this text pass, the one the plan is made from, and drops the
  // connection at the second.
  n.db.arm({"FROM users u JOIN", 2, RelayAction::Drop});
  support::ProcessResult r;
  // Runs the command inside the private network, where the database address leads to the relay.
  n.net.run([&] { r = apply(backup_); });
  EXPECT_TRUE(n.db.fired());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "links restored and restored.json written, but the check after "
            "the commit failed: cannot load fixture profiles; inspect "
            "database\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(bed_->allLegacy());
  // The record is complete although the run failed, so it must have been written before the check
  // that lost its connection.
  EXPECT_EQ(ReadFile(backup_ + "/restored.json"),
            restoredRecord(backup_, migrated_, [](int64_t) { return true; }));
}

TEST_F(RestoreTest, SignalAfterTheCommitWaitsForTheRecordAndTheReport) {
  // Held at the COMMIT, or at the check after it (the second read of the
  // fixture rows, after restored.json): each signal is answered at once with
  // what the run is finishing, and the run ends as it would have.
  const std::string afterCommit =
      "the links are put back, and the run is writing restored\\.json, "
      "checking them and writing its report; it ends by itself when they are "
      "done, or at";
  const struct {
    int sig;
    support::RelayTrigger held;
    bool commit;
  } cases[] = {
      {SIGTERM, {"COMMIT", 1, RelayAction::Hold}, true},
      {SIGQUIT, {"COMMIT", 1, RelayAction::Hold}, true},
      {SIGINT, {"FROM users u JOIN", 2, RelayAction::Hold}, false},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " at " + c.held.match);
    if (!first) SetUp();
    first = false;
    RelayedDatabase n;
    n.db.arm(c.held);
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    std::unique_ptr<support::Background> cmd;
    n.net.run([&] {
      cmd =
          std::make_unique<support::Background>(applyArgv(), bed_->env(), log);
    });
    ASSERT_TRUE(n.db.waitFired(20s));
    ASSERT_TRUE(cmd->signal(c.sig));
    auto answers = [&](const std::string& printed) {
      return c.commit ? support::CommitWaitLines(printed, "put back")
                      : support::HeldSignalLines(printed, afterCommit, 600s);
    };
    // Answered at once, and held: the run waits for its statement.
    for (int i = 0; i < 100 && answers(ReadFile(log)) < 1; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cmd->wait(0), -1);
    EXPECT_EQ(answers(ReadFile(log)), 1) << ReadFile(log);
    ASSERT_TRUE(n.db.release());
    EXPECT_EQ(cmd->wait(20), 0);
    const std::string printed = ReadFile(log);
    EXPECT_EQ(answers(printed), 1) << printed;
    EXPECT_EQ(printed.substr(printed.find('\n') + 1),
              resultReport(backup_, 100));
    EXPECT_EQ(ReadFile(backup_ + "/restored.json"),
              restoredRecord(backup_, migrated_, [](int64_t) { return true; }));
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(RestoreTest, ClosedStandardOutputEndsTheDryRunWithTheWriteError) {
  support::ProcessOptions closed;
  closed.closedStdout = true;
  auto r = restore({"--backup-dir=" + backup_}, closed);
  // Writing to a pipe without a reader raises SIGPIPE, which kills a process by default. Status 1
  // and the message show that the command sees the failed write as an error instead.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write /dev/stdout: broken pipe\n");
}

}  // namespace
}  // namespace restore
