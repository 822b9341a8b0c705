// The whole migration through the real binary, in the sandbox: the scratch
// MariaDB holding the fixture users, the COS emulator over real TLS, and ten
// generated PNGs.
#include "fixturelinks/assets.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include "platform/io/output.hpp"

#include "tests/fakes/files.hpp"
#include "tests/fakes/string_output.hpp"
#include "tests/support/isolation.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/guard_runs.hpp"
#include "tests/testbed/seed.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <thread>

namespace migrate {
namespace {

using namespace std::chrono_literals;
using fakes::ReadFile;
using support::Testbed;

std::string verifiedLines(const std::vector<fixturelinks::Asset>& assets,
                          bool uploaded) {
  std::string out;
  for (const fixturelinks::Asset& a : assets) {
    std::string flag = uploaded ? "true" : "false";
    out += "VERIFIED " + a.File + " original_uploaded=" + flag +
           " thumbnail_uploaded=" + flag + "\n";
  }
  return out;
}

// The reports and records as operators read them, written out here rather
// than by the writers under test. The testbed's names and URLs hold no
// character that JSON escapes, which jsonSafe checks.
std::string jsonSafe(const std::string& text) {
  EXPECT_EQ(text.find_first_of("\"\\&<>"), std::string::npos) << text;
  return text;
}

std::string resultReport(const std::string& dir, int64_t updated) {
  return "{\"backup\":\"" + jsonSafe(dir) +
         "\",\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"" +
         support::Bucket +
         "\",\"globalConfigUnchanged\":true,\"localOriginalsKept\":true,"
         "\"objects\":20,\"publicURLsVerified\":20,\"updated\":" +
         std::to_string(updated) + ",\"users\":100}\n";
}

std::string dryRunReport(const std::vector<fixturelinks::Asset>& assets) {
  std::string objects;
  for (const fixturelinks::Asset& a : assets) {
    if (!objects.empty()) objects += ",";
    objects += "{\"file\":\"" + jsonSafe(a.File) + "\",\"key\":\"" +
               jsonSafe(a.Image.Key) + "\",\"url\":\"" + jsonSafe(a.Image.URL) +
               "\",\"sha256\":\"" + jsonSafe(a.SHA256) +
               "\",\"thumbnailKey\":\"" + jsonSafe(a.Thumbnail.Key) +
               "\",\"thumbnailUrl\":\"" + jsonSafe(a.Thumbnail.URL) +
               "\",\"uploaded\":false,\"thumbnailUploaded\":false,"
               "\"publicReadSet\":false,\"thumbnailPublicReadSet\":false}";
  }
  return std::string("{\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"") +
         support::Bucket + "\",\"dryRun\":true,\"objects\":[" + objects +
         "],\"users\":100}\n";
}

// One indented member line of a text value.
std::string textLine(const std::string& indent, const char* key,
                     const std::string& value) {
  return indent + "\"" + key + "\": \"" + jsonSafe(value) + "\",\n";
}

// uploaded.json after a first apply: every object created and made public.
std::string uploadedRecord(const std::vector<fixturelinks::Asset>& assets) {
  std::string out = "[\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    const fixturelinks::Asset& a = assets[i];
    out += "  {\n" + textLine("    ", "file", a.File) +
           textLine("    ", "key", a.Image.Key) +
           textLine("    ", "url", a.Image.URL) +
           textLine("    ", "sha256", a.SHA256) +
           textLine("    ", "thumbnailKey", a.Thumbnail.Key) +
           textLine("    ", "thumbnailUrl", a.Thumbnail.URL) +
           "    \"uploaded\": true,\n"
           "    \"thumbnailUploaded\": true,\n"
           "    \"publicReadSet\": true,\n"
           "    \"thumbnailPublicReadSet\": true\n"
           "  }";
    out += i + 1 < assets.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

std::string resultRecord(const std::string& dir) {
  return "{\n" + textLine("  ", "backup", dir) +
         "  \"batch\": \"cn-adults-20260831-v1\",\n" +
         textLine("  ", "bucket", support::Bucket) +
         "  \"globalConfigUnchanged\": true,\n"
         "  \"localOriginalsKept\": true,\n"
         "  \"objects\": 20,\n"
         "  \"publicURLsVerified\": 20,\n"
         "  \"updated\": 100,\n"
         "  \"users\": 100\n"
         "}\n";
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Waits (up to 5 s) until the run has made path.
void waitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(10ms);
  }
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    bed_ = std::make_unique<Testbed>();
  }

  // The apply once the application's database has this trigger.
  support::ProcessResult applyWithTrigger(const std::string& trigger) {
    bed_->db().exec(trigger);
    return bed_->apply(Testbed::NewBackupDir());
  }

  std::unique_ptr<Testbed> bed_;
};

// The test that takes the server's one read-only account (its init_connect):
// CMakeLists.txt locks the suite, so that a test renamed or added here keeps
// the lock.
class MigrationOnReadOnlyServer : public MigrationTest {};

TEST_F(MigrationTest, DryRunPrintsThePlanAndChangesNothing) {
  auto before = bed_->fixtureLinks();
  auto r = bed_->run({"--backup-dir=relative/nonsense"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dryRunReport(bed_->assets()));
  EXPECT_EQ(r.out.find(' '), std::string::npos);
  EXPECT_EQ(bed_->fixtureLinks(), before);
  EXPECT_TRUE(bed_->cos().keys().empty());
  EXPECT_TRUE(bed_->cos().requests("put").empty());
  EXPECT_FALSE(std::filesystem::exists("relative/nonsense"));
}

TEST_F(MigrationTest, ClosedStandardOutputEndsTheDryRunWithTheWriteError) {
  support::ProcessOptions closed;
  closed.closedStdout = true;
  auto r = support::RunMigrate(bed_->baseArgs(), bed_->env(), closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write /dev/stdout: broken pipe\n");
}

TEST_F(MigrationTest, ClosedStandardDescriptorsNeverReceiveTheDatabase) {
  const auto dry = support::RunMigrate(bed_->baseArgs(), bed_->env());
  ASSERT_EQ(dry.status, 0) << dry.err;
  const struct {
    std::vector<int> closed;
    int status;
    std::string out, err;
  } cases[] = {
      // Nothing else may take the number: the report is refused, not sent
      // into the database connection.
      {{1}, 1, "", "write /dev/stdout: bad file descriptor\n"},
      {{0, 1}, 1, "", "write /dev/stdout: bad file descriptor\n"},
      {{0, 1, 2}, 1, "", ""},
      {{0}, 0, dry.out, ""},
  };
  for (const auto& c : cases) {
    std::string name;
    for (int fd : c.closed) name += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + name);
    support::ProcessOptions o;
    o.closedFds = c.closed;
    auto r = support::RunMigrate(bed_->baseArgs(), bed_->env(), o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Apply with standard output closed: the BACKUP= line is lost with the
  // rest, and the database took none of it.
  std::string dir = Testbed::NewBackupDir();
  support::ProcessOptions o;
  o.closedFds = {1};
  auto r = support::RunMigrate(bed_->applyArgs(dir), bed_->env(), o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write /dev/stdout: bad file descriptor\n");
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(MigrationTest, FirstApplyUploadsVerifiesAndSwitchesEveryLink) {
  std::string dir = Testbed::NewBackupDir();
  auto r = bed_->apply(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "BACKUP=" + dir + "\n" +
                       verifiedLines(bed_->assets(), true) +
                       resultReport(dir, 100));

  // The records, private, in a private directory.
  EXPECT_EQ(modeOf(dir), 0700u);
  for (const char* name : {"before.json", "uploaded.json", "result.json"}) {
    std::string path = dir + "/" + name;
    EXPECT_EQ(modeOf(path), 0600u) << name;
    bed_->expectNoSecrets(ReadFile(path), name);
  }
  EXPECT_EQ(ReadFile(dir + "/uploaded.json"), uploadedRecord(bed_->assets()));
  EXPECT_EQ(ReadFile(dir + "/result.json"), resultRecord(dir));
  std::string before = ReadFile(dir + "/before.json");
  EXPECT_NE(before.find("\"oldUrl\": \"" +
                        fixturelinks::LegacyURL("90002811-1.png") + "\""),
            std::string::npos);
  EXPECT_EQ(before.find("\"uploaded\": true"), std::string::npos);

  // Every object stored as prepared, created without overwrite and made
  // public by this run.
  for (const fixturelinks::Asset& a : bed_->assets()) {
    auto img = bed_->cos().object(a.Image.Key);
    auto thumb = bed_->cos().object(a.Thumbnail.Key);
    ASSERT_TRUE(img && thumb) << a.File;
    EXPECT_EQ(img->bytes, a.Image.Data);
    EXPECT_EQ(img->contentType, "image/png");
    EXPECT_EQ(thumb->bytes, a.Thumbnail.Data);
    EXPECT_EQ(thumb->contentType, "image/jpeg");
    for (const auto* o : {&*img, &*thumb}) {
      EXPECT_EQ(o->cacheControl, "public, max-age=31536000, immutable");
      EXPECT_EQ(o->acl, "public-read");
    }
  }
  auto puts = bed_->cos().requests("put");
  ASSERT_EQ(puts.size(), 20u);
  for (const auto& p : puts) {
    EXPECT_EQ(p.header("x-cos-forbid-overwrite").value_or(""), "true");
    EXPECT_FALSE(p.header("x-cos-acl").has_value());
  }
  EXPECT_EQ(bed_->cos().requests("acl").size(), 20u);
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(MigrationTest, SecondApplyFindsEverythingDoneAndChangesNothing) {
  ASSERT_EQ(bed_->apply(Testbed::NewBackupDir()).status, 0);
  bed_->cos().clearLog();
  std::string dir = Testbed::NewBackupDir("-again");
  auto r = bed_->apply(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "BACKUP=" + dir + "\n" +
                       verifiedLines(bed_->assets(), false) +
                       resultReport(dir, 0));
  std::string uploaded = ReadFile(dir + "/uploaded.json");
  EXPECT_EQ(uploaded.find("true"), std::string::npos);
  EXPECT_TRUE(bed_->cos().requests("put").empty());
  EXPECT_TRUE(bed_->cos().requests("acl").empty());
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(MigrationTest, HalfSwitchedDatabaseUpdatesOnlyTheRest) {
  // Users 1 to 50 already point to their objects.
  auto byFile = support::URLsByFile(bed_->assets());
  for (const auto& u : support::FixtureUsersAt(byFile)) {
    if (u.id > 50) break;
    bed_->db().exec("UPDATE user_profiles SET avatar_url=" +
                    support::ScratchDb::Quote(*u.avatarUrl) +
                    " WHERE user_id=" + std::to_string(u.id));
  }
  std::string dir = Testbed::NewBackupDir();
  auto r = bed_->apply(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(resultReport(dir, 50)), std::string::npos) << r.out;
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(MigrationTest, BackupDirectoryRuleAndCreation) {
  const std::string bad =
      "backup directory must be a new scoped /www/backup/sorane-cos-avatars-* "
      "directory\n";
  std::string taken = Testbed::NewBackupDir();
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  std::string slashed = Testbed::NewBackupDir("/");
  std::string doubled = Testbed::NewBackupDir();
  doubled.replace(doubled.find("backup/"), 7, "backup//");
  const struct {
    std::string dir;
    std::string err;
  } cases[] = {
      {"", bad},
      {"www/backup/sorane-cos-avatars-x", bad},
      {"/www/backup", bad},
      {"/www/backup/deeper/sorane-cos-avatars-x", bad},
      {"/www/backup/sorane-cos-avatars-x/.", bad},
      {"/www/backup/other-x", bad},
      {"/www/backup/../sorane-cos-avatars-x", bad},
      {"/www/backup-x/sorane-cos-avatars-1", bad},
      {taken, "mkdir " + taken + ": file exists\n"},
  };
  for (const auto& c : cases) {
    auto r = bed_->run({"--apply", "--backup-dir=" + c.dir});
    EXPECT_EQ(r.status, 1) << c.dir;
    EXPECT_EQ(r.err, c.err) << c.dir;
    EXPECT_EQ(r.out, "") << c.dir;
  }
  EXPECT_TRUE(bed_->cos().requests("put").empty());
  EXPECT_TRUE(bed_->allLegacy());

  // A trailing slash and a doubled one are kept exactly as typed.
  for (const std::string& dir : {slashed, doubled}) {
    auto r = bed_->apply(dir);
    ASSERT_EQ(r.status, 0) << dir << ": " << r.err;
    EXPECT_EQ(r.out.rfind("BACKUP=" + dir + "\n", 0), 0u) << dir;
    EXPECT_NE(r.out.find("\"backup\":\"" + dir + "\""), std::string::npos)
        << dir;
  }
}

TEST_F(MigrationTest, BackupPathWithDotDotIsRefusedBeforeAnything) {
  // L is a symbolic link out of /www: lexically the path below names
  // /www/backup/<T>, but the kernel would resolve it to the link's parent.
  support::LinkOutOfBackupRoot out;
  ASSERT_TRUE(out.ok());
  const std::string target = Testbed::NewBackupDir("-T");
  const std::string name = target.substr(target.rfind('/') + 1);
  const std::string throughLink = out.through(target);
  const std::string backAgain = "/www/backup/../backup/" + name;
  for (const std::string& dir : {throughLink, backAgain}) {
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 1) << dir;
    EXPECT_EQ(r.err, "backup directory " + dir +
                         " must be given without \"..\" elements\n");
    EXPECT_EQ(r.out, "") << dir;
  }
  EXPECT_FALSE(std::filesystem::exists(out.beside(target)));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(bed_->cos().requests("put").empty());
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(MigrationTest, MissingBackupRootIsReported) {
  // Only this test's /www loses its backup root.
  support::UsePrivateWww();
  std::filesystem::rename("/www/backup", "/www/backup.away");
  std::string dir = "/www/backup/sorane-cos-avatars-missing-root";
  auto r = bed_->apply(dir);
  std::filesystem::rename("/www/backup.away", "/www/backup");
  EXPECT_EQ(r.status, 1);
  // A run that cannot open the backup root takes no run lock: it cannot
  // write below it either, and its first write there says why.
  EXPECT_EQ(r.err, "mkdir " + dir + ": no such file or directory\n");
  EXPECT_TRUE(bed_->cos().requests("put").empty());
}

TEST_F(MigrationTest, SecondApplyIsRefusedAtOnceWhileTheFirstRuns) {
  // Two operators on one host: while one apply uploads, a second apply and a
  // restore refuse before they write or send anything, naming the run that
  // holds /www/backup; a dry run writes nothing and still looks on. The lock
  // goes with the process that held it.
  const fixturelinks::Asset& third = bed_->assets().at(2);
  bed_->holdAnswers(third.Image.Key, "lookup", 20000ms, 1);
  const std::string first = Testbed::NewBackupDir();
  fakes::TempDir logs;
  std::vector<std::string> argv{support::CommandPath()};
  for (const std::string& a : bed_->applyArgs(first)) argv.push_back(a);
  support::Background running(argv, bed_->env(), logs.path() + "/first.log");
  ASSERT_TRUE(bed_->waitForRequest("GET", third.Image.Key));
  const std::regex refused = support::RunLockRefusal(running.pid());
  const size_t sent = bed_->cos().log().size();

  const std::string second = Testbed::NewBackupDir();
  auto r = bed_->apply(second);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, refused)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(second));
  auto undo = support::RunRestore(
      {"--confirm-database=im", "--apply", "--backup-dir=" + first},
      bed_->env());
  EXPECT_EQ(undo.status, 1);
  EXPECT_TRUE(std::regex_match(undo.err, refused)) << undo.err;
  EXPECT_EQ(bed_->cos().log().size(), sent);
  auto dry = bed_->run();
  EXPECT_EQ(dry.status, 0) << dry.err;

  ASSERT_TRUE(running.signal(SIGINT));
  EXPECT_EQ(running.wait(10), 1);
  EXPECT_TRUE(bed_->allLegacy());
  auto next = bed_->apply(Testbed::NewBackupDir());
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(MigrationTest, ThirdAssetFailingLeavesEveryLinkAlone) {
  const fixturelinks::Asset& third = bed_->assets().at(2);
  support::Fault f;
  f.key = third.Image.Key;
  f.op = "put";
  f.status = 403;
  f.code = "AccessDenied";
  bed_->cos().fault(f);
  std::string dir = Testbed::NewBackupDir();
  auto r = bed_->apply(dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(
                third.File + ": COS upload failed: AccessDenied (request ", 0),
            0u)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("; database links unchanged\n")) << r.err;
  std::vector<fixturelinks::Asset> two(bed_->assets().begin(),
                                       bed_->assets().begin() + 2);
  EXPECT_EQ(r.out, "BACKUP=" + dir + "\n" + verifiedLines(two, true));
  EXPECT_TRUE(std::filesystem::exists(dir + "/before.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/uploaded.json"));
  EXPECT_TRUE(bed_->allLegacy());
}

// Runs the apply while the application changes the database during the last
// upload: the emulator holds the last lookup back, and the change is
// made while it waits.
void applyWithChangeDuringUpload(Testbed& bed, const std::string& sql,
                                 const std::string& dir,
                                 support::ProcessResult& result) {
  const fixturelinks::Asset& last = bed.assets().back();
  bed.holdLastLookup(1500ms);
  std::thread runner([&] { result = bed.apply(dir); });
  // The log names a request's operation only once it is answered, and then
  // the run goes on at once: the change is made as soon as the lookup is
  // taken in, while its answer is held.
  bed.waitForRequest("GET", last.Thumbnail.Key);
  bed.db().exec(sql);
  runner.join();
}

TEST_F(MigrationTest, ProfileChangedDuringUploadStopsBeforeAnyWrite) {
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"edited avatar",
       "UPDATE user_profiles SET "
       "avatar_url='https://sorane.app/uploads/mine.png' "
       "WHERE user_id=37"},
      {"soft-deleted user", "UPDATE users SET deleted_at=NOW() WHERE id=64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed_ = std::make_unique<Testbed>();
    std::string dir = Testbed::NewBackupDir();
    support::ProcessResult r;
    applyWithChangeDuringUpload(*bed_, c.sql, dir, r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "fixture avatar changed during upload; no database links updated\n");
    EXPECT_TRUE(std::filesystem::exists(dir + "/uploaded.json"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/result.json"));
    auto links = bed_->fixtureLinks();
    for (const auto& u : support::FixtureUsers()) {
      if (u.id == 37) continue;
      EXPECT_EQ(links[u.id], *u.avatarUrl) << u.id;
    }
  }
}

TEST_F(MigrationTest, UpdateThatChangesNoRowRollsEverythingBack) {
  // The application's own trigger keeps user 50's link: the guarded update
  // for it changes nothing, after 49 earlier updates in the same pass.
  auto r = applyWithTrigger(support::KeepLink50Trigger);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "avatar update count mismatch; transaction rolled back\n");
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(MigrationTest, LinkRewrittenOnItsWayInIsCaughtBeforeTheCommit) {
  // Each update changes its one row, but not to the planned link: only
  // reading every row again under its lock shows it.
  auto r = applyWithTrigger(
      "CREATE TRIGGER bend_50 BEFORE UPDATE ON user_profiles FOR EACH ROW "
      "SET NEW.avatar_url = IF(NEW.user_id = 50, CONCAT(NEW.avatar_url, "
      "'?v=1'), NEW.avatar_url)");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "avatar update count mismatch; transaction rolled back\n");
  EXPECT_TRUE(bed_->allLegacy());
}

TEST_F(MigrationTest, TableThatCannotRollBackIsRefusedBeforeAnything) {
  // On MyISAM the locks hold nothing and a rollback undoes nothing: with the
  // trigger that fails the 50th update, 49 links would stay switched. The
  // rule's table is RequireTransactionalTables' own
  // (internal/fixturelinks/table_engines_test.cpp); this row shows the
  // migration applying it before anything.
  const struct { const char* table; } cases[] = {{"user_profiles"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    bed_ = std::make_unique<Testbed>();
    bed_->db().exec(std::string("ALTER TABLE ") + c.table + " ENGINE=MyISAM");
    bed_->db().exec(support::KeepLink50Trigger);
    const std::string refused = std::string("table ") + c.table +
                                " is not transactional (InnoDB); refusing to "
                                "run, nothing changed\n";
    auto dry = bed_->run();
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, refused);
    EXPECT_EQ(dry.out, "");
    std::string dir = Testbed::NewBackupDir();
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(bed_->cos().requests("put").empty());
    EXPECT_TRUE(bed_->allLegacy());
  }
}

TEST_F(MigrationTest, MissingTableIsAFailedFixtureRead) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed_ = std::make_unique<Testbed>();
    bed_->db().exec(c.sql);
    auto dry = bed_->run();
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, c.err);
    EXPECT_EQ(dry.out, "");
    std::string dir = Testbed::NewBackupDir();
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(bed_->cos().requests("put").empty());
  }
}

TEST_F(MigrationOnReadOnlyServer,
       ServerWhoseSessionsAreReadOnlyByDefaultIsMigrated) {
  support::ReadOnlySessionAccount account(bed_->db());
  auto env = bed_->env();
  env["IM_DB_DSN"] = account.dsn();
  std::string dir = Testbed::NewBackupDir();
  auto r = support::RunMigrate(bed_->applyArgs(dir), env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"updated\":100"), std::string::npos) << r.out;
  EXPECT_TRUE(bed_->allMigrated());
}

TEST_F(MigrationTest, DirectorySwappedForALinkDuringTheRunKeepsTheRecords) {
  // While the uploads run, the backup directory is moved away and a link to
  // another directory takes its name: the records still go where the run
  // made its directory.
  std::string dir = Testbed::NewBackupDir();
  const std::string moved = dir + "-moved";
  const std::string elsewhere = Testbed::NewBackupDir("-elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  bed_->holdLastLookup(1000ms);
  support::ProcessResult r;
  std::thread runner([&] { r = bed_->apply(dir); });
  waitForFile(dir + "/before.json");
  std::filesystem::rename(dir, moved);
  EXPECT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
  runner.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(bed_->allMigrated());
  for (const char* name : {"before.json", "uploaded.json", "result.json"}) {
    EXPECT_TRUE(std::filesystem::exists(moved + "/" + name)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(MigrationTest, ResultRecordThatCannotBeWrittenAfterCommit) {
  // Something else claims result.json while the uploads run; the last
  // lookup is held back so that the claim surely comes first.
  std::string dir = Testbed::NewBackupDir();
  bed_->holdLastLookup(1000ms);
  support::ProcessResult r;
  std::thread runner([&] { r = bed_->apply(dir); });
  waitForFile(dir + "/before.json");
  EXPECT_EQ(symlink("/nonexistent-target", (dir + "/result.json").c_str()), 0);
  runner.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "links committed but result record could not be written; inspect "
            "database\n");
  EXPECT_EQ(r.out.find("\"updated\""), std::string::npos);
  EXPECT_TRUE(bed_->allMigrated());
}

}  // namespace
}  // namespace migrate
