// The publisher through the real binary, in the sandbox: the recovery of an
// object that a failed apply left private, end to end with the migration and
// the check; an object of other bytes, which is refused and left as it is; a
// key outside the batch, which is never asked for; and a publish that a
// signal interrupts. Every run's requests are read back from the emulator's
// log: only the batch's signed GETs, its public GETs and public-read grants.
#include "fixturelinks/assets.hpp"
#include "fixturelinks/run_lock.hpp"

#include "platform/json/parse.hpp"
#include "platform/process/signals.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/process.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/guard_runs.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace publish {
namespace {

using namespace std::chrono_literals;
using platform::json::Node;
using support::Testbed;

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX_BACKUP_ROOT();
    // The run lock is taken on /www/backup itself: each test its own.
    support::UsePrivateWww();
    bed_ = std::make_unique<Testbed>();
  }

  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = bed_->baseArgs();
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  support::ProcessResult publish(const std::vector<std::string>& extra = {}) {
    auto r = support::RunPublish(args(extra), bed_->env());
    bed_->expectNoSecrets(r.out, "standard output");
    bed_->expectNoSecrets(r.err, "standard error");
    return r;
  }

  support::ProcessResult check() {
    return support::RunCheck(bed_->baseArgs(), bed_->env());
  }

  // Every key of the batch, and the public URL of each.
  std::set<std::string> batchKeys() const {
    std::set<std::string> keys;
    for (const auto& a : bed_->assets()) {
      for (const fixturelinks::StoredObject& o : a.Objects()) {
        keys.insert(o.Key);
      }
    }
    return keys;
  }

  // The log since it was last cleared held only the batch's signed GETs and
  // public GETs, and public-read grants exactly on granted.
  void expectOnlyAllowedRequests(const std::set<std::string>& granted) {
    const std::set<std::string> keys = batchKeys();
    std::set<std::string> acl;
    for (const auto& req : bed_->cos().log()) {
      std::string key = req.path.substr(1);
      SCOPED_TRACE(req.method + " " + req.host + req.path + "?" + req.query);
      EXPECT_TRUE(keys.contains(key));
      if (req.op == "acl") {
        EXPECT_EQ(req.method, "PUT");
        EXPECT_EQ(req.query, "acl");
        EXPECT_EQ(req.header("x-cos-acl").value_or(""), "public-read");
        EXPECT_EQ(req.bodyLength, 0u);
        acl.insert(key);
      } else {
        EXPECT_EQ(req.method, "GET");
        EXPECT_TRUE(req.op == "lookup" || req.op == "public") << req.op;
        EXPECT_EQ(req.header("Authorization").has_value(), req.op == "lookup");
      }
    }
    EXPECT_EQ(acl, granted);
  }

  // A byte-exact object of the batch that nobody may read publicly, as a
  // failed grant leaves it.
  void seedPrivate(const std::string& key) {
    for (const auto& a : bed_->assets()) {
      for (const fixturelinks::StoredObject& o : a.Objects()) {
        if (o.Key == key) bed_->cos().seed(key, o.Data, o.ContentType, false);
      }
    }
  }

  std::unique_ptr<Testbed> bed_;
};

std::string lastLine(const std::string& text) {
  size_t end = text.size() > 0 ? text.size() - 1 : 0;
  size_t start = text.rfind('\n', end > 0 ? end - 1 : 0);
  return start == std::string::npos || end == 0 ? text : text.substr(start + 1);
}

Node parse(const std::string& text) {
  auto doc = platform::json::Parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return doc.ok() ? std::move(doc).value() : Node{};
}

std::string privateLine(const std::string& key) {
  return "object " + key +
         ": private: byte-exact, its public URL answers HTTP 403; ";
}

TEST_F(PublishTest, AclFailureIsRecoveredWithThePublisher) {
  const fixturelinks::Asset& first = bed_->assets().at(0);
  support::Fault f;
  f.op = "acl";
  f.status = 503;
  f.code = "SlowDown";
  f.times = 1;
  bed_->cos().fault(f);
  const std::string dir = Testbed::NewBackupDir();
  auto failed = bed_->apply(dir);
  ASSERT_EQ(failed.status, 1) << failed.err;

  auto blocked = check();
  EXPECT_EQ(blocked.status, 1);
  // The check names an object by its file, within 80 columns; its key is
  // in the report.
  EXPECT_NE(blocked.err.find("object " + first.File + ": private"),
            std::string::npos)
      << blocked.err;
  EXPECT_NE(blocked.out.find("\"key\":\"" + first.Image.Key + "\""),
            std::string::npos);

  bed_->cos().clearLog();
  auto dry = publish();
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.err.find(privateLine(first.Image.Key) + "would publish\n"),
            std::string::npos)
      << dry.err;
  EXPECT_NE(dry.err.find("object " + first.Thumbnail.Key +
                         ": absent; left alone (the apply creates it)\n"),
            std::string::npos);
  EXPECT_EQ(lastLine(dry.err), "dry run: 1 object to publish\n");
  Node report = parse(dry.out);
  EXPECT_EQ(report.find("private")->integer, 1);
  EXPECT_EQ(report.find("objects")->items.at(0).find("action")->text,
            "publish");
  EXPECT_EQ(bed_->cos().object(first.Image.Key)->acl, "default");
  expectOnlyAllowedRequests({});

  bed_->cos().clearLog();
  auto applied = publish({"--apply", "--backup-dir=" + dir});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.err.find(privateLine(first.Image.Key) +
                             "published: its public URL now serves exactly "
                             "these bytes\n"),
            std::string::npos)
      << applied.err;
  EXPECT_EQ(lastLine(applied.err),
            "published 1 object, each verified; "
            "recorded in " +
                dir + "/published.json\n");
  expectOnlyAllowedRequests({first.Image.Key});
  EXPECT_EQ(bed_->cos().object(first.Image.Key)->acl, "public-read");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/published.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Node record = parse(fakes::ReadFile(dir + "/published.json"));
  ASSERT_EQ(record.find("objects")->items.size(), 1u);
  const Node& entry = record.find("objects")->items[0];
  EXPECT_EQ(entry.find("key")->text, first.Image.Key);
  EXPECT_EQ(entry.find("sha256")->text, first.SHA256);
  EXPECT_TRUE(entry.find("verified")->boolean);
  EXPECT_TRUE(std::regex_match(
      entry.find("publishedAt")->text,
      std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5]"
                 "[0-9]Z")));

  auto ready = check();
  EXPECT_EQ(ready.status, 0) << ready.err;
  EXPECT_NE(ready.err.find("verdict: ready to migrate"), std::string::npos)
      << ready.err;
  auto migrated = bed_->apply(Testbed::NewBackupDir());
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_TRUE(bed_->allMigrated());

  // Once every object is public there is nothing to publish, and a publish
  // into the same directory writes no second record.
  auto again = publish({"--apply", "--backup-dir=" + dir});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(lastLine(again.err), "nothing published; no record written\n");
  struct stat none {};
  EXPECT_NE(stat((dir + "/published-2.json").c_str(), &none), 0);
}

TEST_F(PublishTest,
       OtherBytesAreRefusedUntouchedAndKeysOutsideTheBatchUnasked) {
  const fixturelinks::Asset& a = bed_->assets().at(2);
  bed_->cos().seed(a.Image.Key, a.Image.Data + "x", "image/png", false);
  seedPrivate(a.Thumbnail.Key);
  // Not the batch's, though under its prefix and private.
  const std::string outside = "avatars/other/" + a.File;
  bed_->cos().seed(outside, a.Image.Data, "image/png", false);
  const std::string dir = Testbed::NewBackupDir();
  ASSERT_EQ(bed_->apply(dir).status, 1);
  bed_->cos().clearLog();

  auto r = publish({"--apply", "--backup-dir=" + dir});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("object " + a.Image.Key +
                       ": other bytes than this media set's; left alone, and "
                       "it blocks\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lastLine(r.err), "published 1 object, each verified; recorded in " +
                                 dir + "/published.json; 1 object blocks\n");
  expectOnlyAllowedRequests({a.Thumbnail.Key});
  EXPECT_EQ(bed_->cos().object(a.Image.Key)->bytes, a.Image.Data + "x");
  EXPECT_EQ(bed_->cos().object(a.Image.Key)->acl, "default");
  EXPECT_EQ(bed_->cos().object(outside)->acl, "default");
  EXPECT_EQ(parse(r.out).find("blocking")->integer, 1);
}

TEST_F(PublishTest, SignalDuringAGrantFinishesThatObjectAndStops) {
  const fixturelinks::Asset& a = bed_->assets().at(4);
  const fixturelinks::Asset& b = bed_->assets().at(7);
  seedPrivate(a.Image.Key);
  seedPrivate(b.Image.Key);
  const std::string dir = Testbed::NewBackupDir();
  ASSERT_EQ(bed_->apply(dir).status, 1);
  bed_->cos().clearLog();
  fakes::TempDir logs;
  std::vector<std::string> argv{support::PublishPath()};
  for (const std::string& arg : args({"--apply", "--backup-dir=" + dir})) {
    argv.push_back(arg);
  }

  // Outside a grant a signal ends the run at once: the lookup it cut short
  // is not waited out, and nothing was granted.
  {
    bed_->holdAnswers(a.Image.Key, "lookup", 20000ms, 1);
    support::Background early(argv, bed_->env(), logs.path() + "/early.log");
    ASSERT_TRUE(bed_->waitForRequest("GET", a.Image.Key));
    ASSERT_TRUE(early.signal(SIGTERM));
    EXPECT_EQ(early.wait(5), 1);
    EXPECT_EQ(lastLine(fakes::ReadFile(logs.path() + "/early.log")),
              "interrupted by SIGTERM; nothing published\n");
    EXPECT_EQ(bed_->cos().object(a.Image.Key)->acl, "default");
    EXPECT_TRUE(bed_->cos().requests("acl").empty());
    bed_->cos().clearFaults();
    bed_->cos().clearLog();
  }

  bed_->holdAnswers(a.Image.Key, "acl", 1500ms, 1);
  const std::string log = logs.path() + "/run.log";
  support::Background cmd(argv, bed_->env(), log);
  ASSERT_TRUE(bed_->waitForRequest("PUT", a.Image.Key)) << fakes::ReadFile(log);
  // By now it holds the COS secret key: no core file could carry it away.
  const auto [soft, hard] = cmd.coreFileLimits();
  EXPECT_EQ(soft + " " + hard, "0 0");
  ASSERT_TRUE(cmd.signal(SIGINT));
  // Answered at once, and a second signal does not cut the hold short.
  const std::string notice =
      "SIGINT received: finishing " + a.Image.Key +
      " (its ACL and public check); the run stops after it, by ";
  for (int i = 0;
       i < 100 && fakes::ReadFile(log).find(notice) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(fakes::ReadFile(log).find(notice), std::string::npos);
  ASSERT_TRUE(cmd.signal(SIGTERM));
  EXPECT_EQ(cmd.wait(20), 1);
  const std::string printed = fakes::ReadFile(log);
  EXPECT_NE(
      printed.find(privateLine(a.Image.Key) + "published: its public URL now "
                                              "serves exactly these bytes\n"),
      std::string::npos)
      << printed;
  EXPECT_EQ(lastLine(printed),
            "interrupted by SIGINT; public read granted on "
            "1 object, recorded in " +
                dir + "/published.json\n");
  EXPECT_EQ(bed_->cos().object(a.Image.Key)->acl, "public-read");
  EXPECT_EQ(bed_->cos().object(b.Image.Key)->acl, "default");
  expectOnlyAllowedRequests({a.Image.Key});

  // The next publish finishes the work, with a record of its own.
  bed_->cos().clearLog();
  auto r = publish({"--apply", "--backup-dir=" + dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastLine(r.err), "published 1 object, each verified; recorded in " +
                                 dir + "/published-2.json\n");
  expectOnlyAllowedRequests({b.Image.Key});
  EXPECT_EQ(bed_->cos().object(b.Image.Key)->acl, "public-read");
}

TEST(publishOptions, HelpAndComplaintsAsTheMigrationGivesThem) {
  const support::GuardLogin login{"Pub-Zx4-pw"};
  const auto env =
      support::GuardEnv("production", login.dsn("tcp(127.0.0.1:3307)"));
  const std::string body =
      "  -apply\n"
      "    \tgrant public read on the batch's private, byte-exact objects; "
      "default is read-only\n"
      "  -backup-dir string\n"
      "    \tbackup directory of the run that left the objects private, under "
      "/www/backup, required with --apply\n"
      "  -confirm-bucket string\n"
      "    \texact configured COS bucket\n"
      "  -confirm-database string\n"
      "    \texact production database name\n"
      "  -media-dir string\n"
      "    \tabsolute directory containing the ten original fixture PNGs\n";
  const std::string usage = "Usage of " + support::PublishPath() + ":\n" + body;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-help"}, 0, usage},
      {{"--h"}, 0, usage},
      {{"--nope"}, 2, "flag provided but not defined: -nope\n" + usage},
      {{"--media-dir"}, 2, "flag needs an argument: -media-dir\n" + usage},
      {{"--apply=maybe"},
       2,
       "invalid boolean value \"maybe\" for -apply: parse error\n" + usage},
      {{"---apply"}, 2, "bad flag syntax: ---apply\n" + usage},
      // The guards come after the options, and before anything is read.
      {{"--confirm-database=im"}, 1, support::ImEnvMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = support::RunPublish(
        c.args, c.status == 1 ? std::map<std::string, std::string>{} : env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    login.expectNoSecret(r);
  }
}

TEST_F(PublishTest, GuardsRefuseBeforeAnything) {
  const std::string dir = Testbed::NewBackupDir();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string linked = Testbed::NewBackupDir("-link");
  ASSERT_EQ(symlink(dir.c_str(), linked.c_str()), 0);
  const std::string backAgain =
      "/www/backup/../backup/" + dir.substr(dir.rfind('/') + 1);
  auto noEnv = bed_->env();
  noEnv.erase("IM_ENV");
  auto otherDb = bed_->env();
  otherDb["IM_DB_DSN"] = "app:x@tcp(127.0.0.1:3306)/im";
  const struct {
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {"not production", {}, noEnv, support::ImEnvMessage},
      {"another database", {}, otherDb, support::TargetMessage},
      {"no backup directory",
       {"--apply"},
       bed_->env(),
       "backup directory must be an existing scoped "
       "/www/backup/sorane-cos-avatars-* directory\n"},
      {"backup directory outside the rule",
       {"--apply", "--backup-dir=/tmp/x"},
       bed_->env(),
       "backup directory must be an existing scoped "
       "/www/backup/sorane-cos-avatars-* directory\n"},
      {"backup directory that does not exist",
       {"--apply", "--backup-dir=" + dir + "x"},
       bed_->env(),
       "open " + dir + "x: no such file or directory\n"},
      {"backup directory that is a link",
       {"--apply", "--backup-dir=" + linked},
       bed_->env(),
       "backup directory " + linked +
           " is not a directory (a symbolic link is refused)\n"},
      {"backup directory with \"..\"",
       {"--apply", "--backup-dir=" + backAgain},
       bed_->env(),
       "backup directory " + backAgain +
           " must be given without \"..\" elements\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = support::RunPublish(args(c.extra), c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(bed_->cos().log().empty());
  }

  // Another run holds the lock: refused at once, before anything is read.
  {
    auto held = fixturelinks::TakeRunLock(platform::fs::Root("/"));
    ASSERT_TRUE(held.ok() && held->has_value());
    auto r = publish({"--apply", "--backup-dir=" + dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("another run is in progress \\(pid " +
                          std::to_string(getpid()) +
                          ", since [0-9T:Z-]+\\): only one run at a time "
                          "may work on /www/backup\n")))
        << r.err;
    EXPECT_TRUE(bed_->cos().log().empty());
    // Nor does a dry run examine anything beside a run, which may hold an
    // object private only until it grants it.
    auto dry = publish();
    EXPECT_EQ(dry.status, 1);
    EXPECT_TRUE(std::regex_match(
        dry.err,
        std::regex("a run is in progress \\(pid " + std::to_string(getpid()) +
                   ", since [0-9T:Z-]+\\); nothing examined: run this again "
                   "once it has ended\n")))
        << dry.err;
    EXPECT_TRUE(bed_->cos().log().empty());
  }
  // Without a run beside it, a dry run takes no lock and does not look at
  // --backup-dir.
  auto dry = publish({"--backup-dir=/tmp/x"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(lastLine(dry.err), "dry run: nothing to publish\n");

  support::ProcessOptions closed;
  closed.closedStdout = true;
  auto r = support::RunPublish(bed_->baseArgs(), bed_->env(), closed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastLine(r.err), "write /dev/stdout: broken pipe\n");
}

}  // namespace
}  // namespace publish
