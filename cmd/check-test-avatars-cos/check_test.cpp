// The check through the real binary, in the sandbox, in each state that the
// migration, its undo and the hand of an operator can leave behind: the
// scratch MariaDB, the COS emulator (the bucket, its public host and the
// application's own host with the legacy uploads) and ten generated PNGs.
// Every row also proves that the check wrote nothing: the emulator logged
// only GETs, every table's checksum is as before, and no file changed.
#include "fixturelinks/assets.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/run_lock.hpp"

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
#include <regex>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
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

const std::string unproven =
    "; public base not yet proven: no object of the batch is public";

std::string ready(int create, int toSwitch) {
  return "verdict: ready to migrate (" + std::to_string(create) +
         " objects to create, " + std::to_string(toSwitch) +
         " links to switch)";
}

// The line of the text that starts with prefix, without its newline; "" when
// there is none.
std::string lineStarting(const std::string& text, const std::string& prefix) {
  size_t at = text.rfind("\n" + prefix);
  at = text.starts_with(prefix) ? 0 : at == std::string::npos ? at : at + 1;
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

// Sets the modification time of dir and of everything in it an hour back:
// the directory of a run that ended long ago.
void age(const std::string& dir) {
  const struct timeval back[2] = {{time(nullptr) - 3600, 0},
                                  {time(nullptr) - 3600, 0}};
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(utimes(e.path().c_str(), back), 0) << e.path();
  }
  EXPECT_EQ(utimes(dir.c_str(), back), 0) << dir;
}

// Public, so that the rows of a table can make their state through it.
class CheckTest : public ::testing::Test {
 public:
  void SetUp() override { SetUpWith({}); }

  void SetUpWith(const support::TestbedOptions& options) {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    // Each check proves that nothing below /www changed, while the tests
    // beside it write their own backup directories there.
    support::UsePrivateWww();
    // The rows of a table share this process's /www: each starts with no
    // run directory of an earlier row.
    std::error_code ec;
    if (std::filesystem::exists("/www/backup-away")) {
      std::filesystem::rename("/www/backup-away", "/www/backup", ec);
    }
    for (const auto& e : std::filesystem::directory_iterator("/www/backup")) {
      std::filesystem::remove_all(e.path(), ec);
    }
    bed_ = std::make_unique<Testbed>(options);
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

  std::string migrate() {
    std::string dir = Testbed::NewBackupDir();
    auto r = bed_->apply(dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
  }

  // A migration that failed at its first ACL grant, long ago: its first
  // object is left private in the bucket.
  std::string applyFailedAtAcl() {
    support::Fault f;
    f.op = "acl";
    f.status = 500;
    f.code = "InternalError";
    bed_->cos().fault(f);
    const std::string dir = Testbed::NewBackupDir();
    EXPECT_EQ(bed_->apply(dir).status, 1);
    bed_->cos().clearFaults();
    age(dir);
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

  // A run directory made by hand with a copy of from's before.json, its
  // bucket replaced when given; aged unless fresh.
  std::string copyRun(const std::string& from, const std::string& tag,
                      const std::string& bucket = "", bool fresh = false) {
    std::string text = fakes::ReadFile(from + "/before.json");
    if (!bucket.empty()) {
      const std::string was = std::string("\"") + support::Bucket + "\"";
      text.replace(text.find(was), was.size(), "\"" + bucket + "\"");
    }
    const std::string dir = Testbed::NewBackupDir(tag);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(dir + "/before.json", std::ios::binary) << text;
    if (!fresh) age(dir);
    return dir;
  }

  // A run interrupted long ago before its commit, then the run that
  // committed: the first run's plan is the one the second carried out.
  std::pair<std::string, std::string> interruptedThenCommitted() {
    const std::string first = Testbed::NewBackupDir("-interrupted");
    const std::string second = migrate();
    std::error_code ec;
    EXPECT_EQ(mkdir(first.c_str(), 0700), 0);
    std::filesystem::copy_file(second + "/before.json", first + "/before.json",
                               ec);
    age(first);
    return {first, second};
  }

  std::unique_ptr<Testbed> bed_;
};

// The tests that keep a run waiting for a held row, which need the server's
// lock wait limit long: CMakeLists.txt locks the suite, so that a test
// renamed or added to it keeps its lock.
class CheckLockWait : public CheckTest {};

Node parseReport(const std::string& out) {
  auto doc = platform::json::Parse(out);
  EXPECT_TRUE(doc.ok()) << out;
  return doc.ok() ? std::move(doc).value() : Node{};
}

std::vector<std::string> reasonsOf(const Node& doc) {
  std::vector<std::string> out;
  if (const Node* r = doc.find("reasons")) {
    for (const Node& n : r->items) {
      if (const Node* t = n.find("text")) out.push_back(t->text);
    }
  }
  return out;
}

std::string verdictOf(const Node& doc) {
  const Node* v = doc.find("verdict");
  return v != nullptr ? v->text : "";
}

TEST_F(CheckTest, FreshBucketIsReadyToMigrate) {
  auto r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "verdict: "), ready(20, 100) + unproven);
  EXPECT_EQ(lineStarting(r.err, "20 objects: "), "20 objects: 20 absent");
  EXPECT_EQ(lineStarting(r.err, "links: read again"),
            "links: read again: unchanged");
  EXPECT_EQ(lineStarting(r.err, "backup root: ").substr(0, 47),
            "backup root: /www/backup: a directory, writable");
  EXPECT_EQ(lineStarting(r.err, "database: grants"),
            "database: grants give the apply's reads, and UPDATE of avatar_url "
            "(read, nothing tried)");
  EXPECT_NE(r.err.find("\nclock: this host's clock is "), std::string::npos)
      << r.err;
  // Each object line fits a terminal of 80 columns.
  size_t objects = 0;
  for (size_t at = 0; (at = r.err.find("\nobject ", at)) != std::string::npos;
       ++at) {
    const size_t end = r.err.find('\n', at + 1);
    EXPECT_LE(end - at - 1, 80u) << r.err.substr(at + 1, end - at - 1);
    ++objects;
  }
  EXPECT_EQ(objects, 20u);
  Node doc = parseReport(r.out);
  EXPECT_EQ(verdictOf(doc), "ready");
  EXPECT_EQ(doc.find("toCreate")->integer, 20);
  EXPECT_EQ(doc.find("toSwitch")->integer, 100);
  EXPECT_TRUE(reasonsOf(doc).empty());
  EXPECT_EQ(doc.find("objects")->items.size(), 20u);
  EXPECT_EQ(doc.find("objects")->items.at(0).find("state")->text, "absent");
  EXPECT_EQ(doc.find("media")->items.at(0).find("sha256")->text,
            bed_->assets().at(0).SHA256);
  EXPECT_EQ(doc.find("database")->find("grants")->text, "proven");
  EXPECT_EQ(doc.find("backupRoot")->find("state")->text, "usable");
  // Compact JSON on one line, with the project's encoder.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

TEST_F(CheckTest, AfterTheMigrationAndAfterTheRestore) {
  const std::string dir = migrate();
  auto r = check({"--backup-dir=" + dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "20 objects: "), "20 objects: 20 public");
  EXPECT_EQ(lineStarting(r.err, "run " + dir + ": c"),
            "run " + dir + ": committed (the links hold its change)");
  EXPECT_EQ(lineStarting(r.err, "verdict: "), "verdict: migrated and verified");
  Node doc = parseReport(r.out);
  EXPECT_EQ(verdictOf(doc), "migrated");
  EXPECT_EQ(doc.find("changeDir")->text, dir);

  auto undo = support::RunRestore(
      {"--confirm-database=im", "--apply", "--backup-dir=" + dir}, bed_->env());
  ASSERT_EQ(undo.status, 0) << undo.err;
  r = check({"--backup-dir=" + dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "run " + dir + ": u"),
            "run " + dir + ": undone (the links hold its undo)");
  EXPECT_EQ(lineStarting(r.err, "verdict: "), "verdict: restored");
  doc = parseReport(r.out);
  EXPECT_EQ(verdictOf(doc), "restored");
  EXPECT_EQ(doc.find("undoDir")->text, dir);
  // Without the directory the same links are ready for a migration with
  // nothing left to upload; the run line still names the undo.
  r = check();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "run " + dir + ": u"),
            "run " + dir + ": undone (the links hold its undo)");
  EXPECT_EQ(lineStarting(r.err, "verdict: "), ready(0, 100));
}

// How a state is made (returning the options it is checked with), and the
// reasons it must give, which may depend on those options.
using stateMaker = std::function<std::vector<std::string>(CheckTest&)>;
using reasonsOfState = std::function<std::vector<std::string>(
    CheckTest&, const std::vector<std::string>& extra)>;

// A state that one statement on the database makes, checked without options.
stateMaker bySql(std::string sql) {
  return [sql](CheckTest& t) {
    t.bed_->db().exec(sql);
    return std::vector<std::string>{};
  };
}

// Reasons that name nothing the set-up made.
reasonsOfState fixedReasons(std::vector<std::string> reasons) {
  return [reasons](CheckTest&, const std::vector<std::string>&) {
    return reasons;
  };
}

std::string dirOf(const std::vector<std::string>& extra) {
  return extra.at(0).substr(std::string("--backup-dir=").size());
}

// A blocked state: how the row is made, the options it is checked with, and
// every reason it must give, in order.
struct blockedRow {
  const char* name;
  stateMaker make;
  reasonsOfState reasons;
};

// Each row checked on a test bed of its own; each blocked line ends with its
// next step, naming the runbook's section.
void expectBlocked(CheckTest& t, const std::vector<blockedRow>& rows) {
  bool first = true;
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) t.SetUp();
    std::vector<std::string> extra = c.make(t);
    const std::vector<std::string> want = c.reasons(t, extra);
    // Only the options, not what a row passes on to its reasons.
    std::vector<std::string> options;
    for (const auto& e : extra) {
      if (e.starts_with("--")) options.push_back(e);
    }
    auto r = t.check(options);
    EXPECT_EQ(r.status, 1) << r.err;
    Node doc = parseReport(r.out);
    EXPECT_EQ(verdictOf(doc), "blocked");
    EXPECT_EQ(reasonsOf(doc), want) << r.err;
    const std::string tail = r.err.substr(r.err.find("verdict: blocked\n"));
    for (const auto& w : want) {
      const std::string line = lineStarting(tail, "blocked: " + w + "; next: ");
      EXPECT_TRUE(line.ends_with(")") &&
                  line.find("(runbook ") != std::string::npos)
          << tail;
    }
  }
}

// The objects, the media, the links and the database.
TEST_F(CheckTest, BlockedStatesOfTheBucketTheMediaAndTheDatabase) {
  expectBlocked(
      *this,
      {
          {"object left private by a failed ACL grant",
           [](CheckTest& t) -> std::vector<std::string> {
             t.applyFailedAtAcl();
             return {};
           },
           [](CheckTest& t, const auto&) -> std::vector<std::string> {
             return {"object " + t.bed_->assets()[0].File +
                     ": private: byte-exact, public URL answers 403"};
           }},
          {"object with other bytes",
           [](CheckTest& t) -> std::vector<std::string> {
             t.bed_->cos().seed(t.bed_->assets()[3].Thumbnail.Key, "not a JPEG",
                                "image/jpeg", true);
             return {};
           },
           [](CheckTest& t, const auto&) -> std::vector<std::string> {
             const std::string& f = t.bed_->assets()[3].File;
             return {"object " + f.substr(0, f.rfind('.')) +
                     "-thumb.jpg: other bytes than this media set's; never "
                     "overwritten"};
           }},
          {"legacy URL serving another PNG than the local file",
           [](CheckTest& t) -> std::vector<std::string> {
             t.bed_->serveAtLegacyURL(t.bed_->assets()[2].File,
                                      t.bed_->assets()[5].Image.Data,
                                      "image/png");
             return {};
           },
           [](CheckTest& t, const auto&) -> std::vector<std::string> {
             return {"media: " + t.bed_->assets()[2].File +
                     ": the legacy URL serves another PNG than the local file"};
           }},
          {"half-switched database with its backup directory",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string dir = t.migrate();
             for (const auto& u : support::FixtureUsers()) {
               if (u.id % 3 == 0) t.setLink(u.id, *u.avatarUrl);
             }
             return {"--backup-dir=" + dir};
           },
           [](CheckTest&, const auto& extra) -> std::vector<std::string> {
             return {"links: mixed: 67 at the new URL, 33 at the legacy URL",
                     dirOf(extra) +
                         ": result.json says the links were switched, but the "
                         "database holds 67 of its 100 new links"};
           }},
          {"a link somebody chose",
           [](CheckTest& t) -> std::vector<std::string> {
             t.setLink(37, "https://sorane.app/uploads/mine.png");
             return {};
           },
           fixedReasons({"links: profiles holding neither link: 37"})},
          {"one fixture user deleted, 99 links legacy",
           bySql("UPDATE users SET deleted_at=NOW() WHERE id=5"),
           fixedReasons({"links: expected 100 fixture profiles; found 99"})},
          {"every link new but one object missing",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string dir = t.migrate();
             for (const char* op : {"lookup", "public"}) {
               support::Fault f;
               f.key = t.bed_->assets()[4].Image.Key;
               f.op = op;
               f.status = 404;
               f.code = "NoSuchKey";
               t.bed_->cos().fault(f);
             }
             return {"--backup-dir=" + dir};
           },
           fixedReasons({"links: every link holds its new URL but 1 object is "
                         "not public and byte-exact"})},
          {"a lookup refused with AccessDenied",
           [](CheckTest& t) -> std::vector<std::string> {
             support::Fault f;
             f.key = t.bed_->assets()[1].Image.Key;
             f.op = "lookup";
             f.status = 403;
             f.code = "AccessDenied";
             t.bed_->cos().fault(f);
             return {};
           },
           [](CheckTest& t, const auto&) -> std::vector<std::string> {
             return {"object " + t.bed_->assets()[1].File +
                     ": lookup refused: AccessDenied"};
           }},
          {"every public URL without an answer",
           [](CheckTest& t) -> std::vector<std::string> {
             support::Fault f;
             f.op = "public";
             f.reset = true;
             t.bed_->cos().fault(f);
             return {};
           },
           [](CheckTest& t, const auto&) -> std::vector<std::string> {
             return {
                 "object " + t.bed_->assets()[0].File +
                 ": absent, yet its public URL gives no answer; the apply's "
                 "public check would fail"};
           }},
          {"a column too short for the new URLs",
           bySql(
               "ALTER TABLE user_profiles MODIFY avatar_url VARCHAR(64) NULL"),
           [](CheckTest& t, const auto&) -> std::vector<std::string> {
             size_t longest = 0;
             for (const auto& a : t.bed_->assets()) {
               longest = std::max(longest, a.Image.URL.size());
             }
             return {
                 "database: user_profiles.avatar_url is varchar(64); the "
                 "longest new URL has " +
                 std::to_string(longest) +
                 " characters; the UPDATE would fail"};
           }},
          {"no /www/backup",
           [](CheckTest&) -> std::vector<std::string> {
             EXPECT_EQ(rename("/www/backup", "/www/backup-away"), 0);
             return {};
           },
           fixedReasons(
               {"/www/backup is missing; the apply's first write would fail"})},
          {"MyISAM table", bySql("ALTER TABLE user_profiles ENGINE=MyISAM"),
           fixedReasons({"database: table user_profiles is MyISAM, not "
                         "transactional (InnoDB); the apply refuses it"})},
          {"Aria table", bySql("ALTER TABLE users ENGINE=Aria"),
           fixedReasons({"database: table users is Aria, not transactional "
                         "(InnoDB); the apply refuses it"})},
          // The table is renamed away rather than dropped, so that the proof
          // that nothing was written covers its rows too.
          {"users missing", bySql("RENAME TABLE users TO users_away"),
           fixedReasons({"database: table users is missing or not visible to "
                         "this account"})},
          {"user_profiles a view",
           bySql("RENAME TABLE user_profiles TO profiles_away; CREATE VIEW "
                 "user_profiles AS SELECT * FROM profiles_away"),
           fixedReasons({"database: table user_profiles is not a base table (a "
                         "view?); the apply refuses it"})},
      });
}

// The run directories and their records.
TEST_F(CheckTest, BlockedStatesOfTheRunDirectories) {
  expectBlocked(
      *this,
      {
          {"backup directory whose before.json was edited",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string real = t.migrate();
             const std::string text = support::RespellFirstLegacyLink(
                 fakes::ReadFile(real + "/before.json"));
             const std::string dir = Testbed::NewBackupDir("-edited");
             EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
             std::ofstream(dir + "/before.json", std::ios::binary) << text;
             age(dir);
             return {"--backup-dir=" + dir};
           },
           [](CheckTest&, const auto& extra) -> std::vector<std::string> {
             return {dirOf(extra) +
                     "/before.json: profile 1 has an oldUrl that is not its "
                     "legacy URL"};
           }},
          {"before.json of another bucket",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string real = t.migrate();
             return {"--backup-dir=" +
                     t.copyRun(real, "-other", "other-bucket-1250000000")};
           },
           [](CheckTest&, const auto& extra) -> std::vector<std::string> {
             return {dirOf(extra) + "/before.json: is for another bucket"};
           }},
          {"result.json cut short",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string dir = t.migrate();
             std::filesystem::resize_file(dir + "/result.json", 10);
             return {"--backup-dir=" + dir};
           },
           [](CheckTest&, const auto& extra) -> std::vector<std::string> {
             return {dirOf(extra) + "/result.json: invalid JSON at offset 10"};
           }},
          {"result.json a directory",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string dir = t.applyFailedAtAcl();
             EXPECT_EQ(mkdir((dir + "/result.json").c_str(), 0700), 0);
             age(dir);
             return {"--backup-dir=" + dir};
           },
           [](CheckTest& t, const auto& extra) -> std::vector<std::string> {
             return {"object " + t.bed_->assets()[0].File +
                         ": private: byte-exact, public URL answers 403",
                     dirOf(extra) + "/result.json is not a regular file"};
           }},
          {"restored.json of the cycle before a second migration",
           [](CheckTest& t) -> std::vector<std::string> {
             const std::string undone = t.migrate();
             auto undo = support::RunRestore(
                 {"--confirm-database=im", "--apply", "--backup-dir=" + undone},
                 t.bed_->env());
             EXPECT_EQ(undo.status, 0) << undo.err;
             return {"--backup-dir=" + undone, t.migrate()};
           },
           [](CheckTest&, const auto& extra) -> std::vector<std::string> {
             return {dirOf(extra) +
                     ": this run is superseded; the database holds the change "
                     "of " +
                     extra.at(1)};
           }},
          {"an interrupted run chosen beside the committed one",
           [](CheckTest& t) -> std::vector<std::string> {
             auto [first, second] = t.interruptedThenCommitted();
             return {"--backup-dir=" + first, second};
           },
           [](CheckTest&, const auto& extra) -> std::vector<std::string> {
             return {dirOf(extra) +
                     ": this run did not commit; the database holds the change "
                     "of " +
                     extra.at(1)};
           }},
      });
}

// States that are clean, though they look otherwise, each with the line that
// shows what the check made of them.
TEST_F(CheckTest, StatesThatLookWrongAndAreClean) {
  const struct {
    const char* name;
    stateMaker make;
    std::string verdict;
    std::function<std::string(CheckTest&, const std::vector<std::string>&)>
        line;
  } cases[] = {
      {"legacy host serving its web page in place of the avatars",
       [](CheckTest& t) -> std::vector<std::string> {
         for (const auto& a : t.bed_->assets()) {
           t.bed_->serveAtLegacyURL(
               a.File, "<!doctype html><title>Sorane</title>", "text/html");
         }
         return {};
       },
       ready(20, 100) + unproven,
       [](CheckTest& t, const auto&) {
         return "media: " + t.bed_->assets()[0].File +
                ": legacy URL does not serve the image (no PNG)";
       }},
      {"a trigger on user_profiles", bySql(support::KeepLink50Trigger),
       ready(20, 100) + unproven +
           "; link update not proven: trigger keep_50 (BEFORE UPDATE) on "
           "user_profiles",
       [](CheckTest&, const auto&) {
         return std::string(
             "database: triggers on user_profiles: keep_50 (BEFORE UPDATE)");
       }},
      {"an interrupted run beside the committed one, no directory given",
       [](CheckTest& t) -> std::vector<std::string> {
         auto [first, second] = t.interruptedThenCommitted();
         return {first, second};
       },
       "verdict: migrated and verified",
       [](CheckTest&, const auto& dirs) {
         return "run " + dirs.at(0) + ": never committed\nrun " + dirs.at(1) +
                ": committed (the links hold its change)";
       }},
      {"the rerun after a commit that took effect without its record",
       [](CheckTest& t) -> std::vector<std::string> {
         const std::string first = t.migrate();
         std::filesystem::remove(first + "/result.json");
         age(first);
         const std::string rerun = t.migrate();
         return {"--backup-dir=" + rerun, first};
       },
       "verdict: migrated and verified",
       [](CheckTest&, const auto& extra) {
         return "run " + extra.at(1) +
                ": took effect without result.json (the links hold its "
                "change)\nrun " +
                dirOf(extra) + ": planned nothing";
       }},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) SetUp();
    std::vector<std::string> extra = c.make(*this);
    std::vector<std::string> options;
    for (const auto& e : extra) {
      if (e.starts_with("--")) options.push_back(e);
    }
    auto r = check(options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lineStarting(r.err, "verdict: "), c.verdict) << r.err;
    EXPECT_NE(r.err.find(c.line(*this, extra) + "\n"), std::string::npos)
        << r.err;
  }
}

TEST_F(CheckLockWait, RunInProgressIsTheOneReason) {
  // An apply beside the check, waiting for a fixture row the application
  // holds: its directory has before.json and no result.json yet, and the
  // apply holds the run lock, which names it. (A young directory with no
  // lock to name it is decide's row "a run that may be in progress".)
  support::HeldRow row(bed_->db(), 37);
  ASSERT_TRUE(row.held());
  const std::string dir = Testbed::NewBackupDir();
  fakes::TempDir logs;
  std::vector<std::string> argv{support::CommandPath()};
  for (const auto& a : bed_->applyArgs(dir)) argv.push_back(a);
  support::Background apply(argv, bed_->env(), logs.path() + "/apply.log");
  ASSERT_TRUE(support::WaitForLockWait(bed_->db()));
  auto r = support::RunCheck(bed_->baseArgs(), bed_->env());
  row.rollback();
  EXPECT_EQ(apply.wait(60), 0) << fakes::ReadFile(logs.path() + "/apply.log");
  EXPECT_EQ(r.status, 1);
  Node doc = parseReport(r.out);
  ASSERT_EQ(reasonsOf(doc).size(), 1u) << r.err;
  EXPECT_TRUE(reasonsOf(doc)[0].starts_with(
      "a run is in progress (pid " + std::to_string(apply.pid()) + ", since "))
      << reasonsOf(doc)[0];

  // The run lock of a run beside the check: named by its holder.
  auto lock = fixturelinks::TakeRunLock(platform::fs::Root("/"));
  ASSERT_TRUE(lock.ok() && lock->has_value());
  r = check();
  EXPECT_EQ(r.status, 1);
  doc = parseReport(r.out);
  ASSERT_EQ(reasonsOf(doc).size(), 1u) << r.err;
  EXPECT_TRUE(reasonsOf(doc)[0].starts_with(
      "a run is in progress (pid " + std::to_string(getpid()) + ", since "))
      << reasonsOf(doc)[0];
  EXPECT_EQ(doc.find("runInProgress")->find("pid")->integer, getpid());
}

TEST_F(CheckTest, FailedApplyIsNoRunInProgressOnceItHasEnded) {
  // Right after an apply that failed at its first ACL: its directory is
  // young, but no migration runs any more, so the check judges it (the
  // recovery of runbook 8.7.1 starts here).
  support::Fault f;
  f.op = "acl";
  f.status = 500;
  f.code = "InternalError";
  f.times = 1;
  bed_->cos().fault(f);
  const std::string dir = Testbed::NewBackupDir();
  EXPECT_EQ(bed_->apply(dir).status, 1);
  auto r = check({"--backup-dir=" + dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      reasonsOf(parseReport(r.out)),
      std::vector<std::string>{"object " + bed_->assets()[0].File +
                               ": private: byte-exact, public URL answers 403"})
      << r.err;
  EXPECT_EQ(lineStarting(r.err, "blocked: object "),
            "blocked: object " + bed_->assets()[0].File +
                ": private: byte-exact, public URL answers 403; next: "
                "publish-test-avatars-objects ... dry run, then --apply "
                "(runbook 8.7.1)");
  EXPECT_EQ(lineStarting(r.err, "run " + dir),
            "run " + dir + ": never committed");
}

TEST_F(CheckTest, ClockBehindTheStoreBlocksInOneLine) {
  support::TestbedOptions o;
  o.cos.clockOffset = 20 * 60;
  SetUpWith(o);
  auto r = check();
  EXPECT_EQ(r.status, 1);
  Node doc = parseReport(r.out);
  ASSERT_EQ(reasonsOf(doc).size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(
      reasonsOf(doc)[0],
      std::regex("clock: this host's clock is (20 min 0|19 min 59) s behind "
                 "the object store's; signed requests fail")))
      << reasonsOf(doc)[0];
  EXPECT_NE(r.err.find("  (follows from it: 20 refused lookups)\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CheckTest, RefusedLoginAndMissingPrivilegesAreNamed) {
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
       {"database: login refused by the server (error 1045)"}},
      {"account without UPDATE",
       [](CheckTest& t) {
         return t.envAs("reader", "GRANT SELECT ON `" + t.bed_->db().name() +
                                      "`.* TO 'reader'@'127.0.0.1'");
       },
       {"database: the account lacks UPDATE on user_profiles.avatar_url"}},
      {"account without the read of users",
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
        "database: the account lacks SELECT on users"}},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) SetUp();
    auto r = check({}, c.env(*this));
    EXPECT_EQ(r.status, 1) << r.err;
    Node doc = parseReport(r.out);
    EXPECT_EQ(reasonsOf(doc), c.reasons) << r.err;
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
  EXPECT_EQ(lineStarting(r.err, "database: login"),
            "database: login refused by the server (error 1045)");
  ASSERT_EQ(front.logins().size(), 1u);
  EXPECT_NE(front.logins()[0].find("result=denied"), std::string::npos);
  // The right password through the same front: the state itself.
  env["IM_DB_DSN"] = bed_->env()["IM_DB_DSN"] + "?" + front.pin();
  net.run([&] { r = support::RunCheck(bed_->baseArgs(), env); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "verdict: "), ready(20, 100) + unproven);
}

TEST_F(CheckLockWait, RowTheApplicationHoldsDoesNotDelayTheCheck) {
  // The check locks nothing, so it does not wait for a row another session
  // holds.
  support::HeldRow row(bed_->db(), 37);
  ASSERT_TRUE(row.held());
  const auto start = std::chrono::steady_clock::now();
  auto r = check();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  row.rollback();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "verdict: "), ready(20, 100) + unproven);
}

// Waits (up to 20 s) until the file at path holds text.
bool waitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 2000; ++i) {
    if (fakes::ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(CheckTest, StoppedCheckBesideAnApplyThatSucceeds) {
  // A check stopped (Ctrl-Z) at its start, and once it has read the links:
  // the apply beside it waits for nothing the check holds and succeeds.
  // Continued, the check sees that the links moved under it.
  bool first = true;
  for (const char* stopAt : {"", "objects: asking"}) {
    SCOPED_TRACE(stopAt);
    if (!std::exchange(first, false)) SetUp();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/check.log";
    std::vector<std::string> argv{support::CheckPath()};
    for (const auto& a : bed_->baseArgs()) argv.push_back(a);
    support::Background cmd(argv, bed_->env(), log);
    if (*stopAt != '\0') {
      ASSERT_TRUE(waitForText(log, stopAt));
    }
    ASSERT_TRUE(cmd.signal(SIGSTOP));
    const std::string dir = Testbed::NewBackupDir();
    const auto start = std::chrono::steady_clock::now();
    auto applied = bed_->apply(dir);
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(bed_->allMigrated());
    ASSERT_TRUE(cmd.signal(SIGCONT));
    const int status = cmd.wait(60);
    // Stopped at once, it may have read nothing before the apply.
    EXPECT_TRUE(status == 1 || (*stopAt == '\0' && status == 0)) << status;
    if (*stopAt != '\0') {
      EXPECT_NE(fakes::ReadFile(log).find(
                    "blocked: links: the links changed while the check ran"),
                std::string::npos)
          << fakes::ReadFile(log);
    }
  }
}

TEST_F(CheckTest, SignalEndsTheCheckAtOnceWithoutAVerdict) {
  // The check waits for the first lookup, whose answer is held back; an
  // interrupt ends the wait, and nothing after it is reported as found.
  // Left at their default, the others would end it silently (SIGQUIT with a
  // core dump), and the operator could not tell a check cut short.
  bool first = true;
  for (int sig : {SIGTERM, SIGQUIT, SIGUSR1, SIGRTMIN + 2}) {
    const std::string name = platform::process::SignalName(sig);
    SCOPED_TRACE(name);
    if (!std::exchange(first, false)) SetUp();
    const std::string key = bed_->assets()[0].Image.Key;
    bed_->holdAnswers(key, "lookup", 30s);
    const snapshot before = beforeTheCheck();
    fakes::TempDir logs;
    const std::string log = logs.path() + "/run.log";
    std::vector<std::string> argv{support::CheckPath()};
    for (const auto& a : bed_->baseArgs()) argv.push_back(a);
    support::Background cmd(argv, bed_->env(), log);
    ASSERT_TRUE(bed_->waitForRequest("GET", key));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(cmd.signal(sig));
    EXPECT_EQ(cmd.wait(10), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    bed_->cos().clearFaults();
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
  EXPECT_EQ(lineStarting(r.err, "verdict: "), ready(20, 100) + unproven);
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
