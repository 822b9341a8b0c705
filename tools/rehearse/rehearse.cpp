// The rehearsal: the whole migration as an operator runs it, against the
// sandbox's scratch MariaDB and the COS emulator. It seeds the settings (the
// credentials sealed as the application server seals them) and the 100
// fixture users at their legacy links beside unrelated users, takes ten
// avatars (generated, or the operator's own from REHEARSE_MEDIA), and runs
// the real binaries through the whole cycle: the dry run, the apply, a second
// apply that must change nothing, the restore's dry run, the restore that
// puts every link back, and a third apply that switches them again with the
// objects already in the bucket. The read-only check runs before the
// first apply, after it, after the restore and at the end, and must give
// its verdict for each. Every run's output is shown; a summary closes.
// Production is MySQL 8, so by default the binary reaches the database
// through the MySQL 8 front (a caching_sha2_password login, cold at first,
// in a private network where 127.0.0.1:3307 is the front);
// REHEARSE_DB=mariadb rehearses on the plain sandbox MariaDB instead.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

#include "tests/support/isolation.hpp"
#include "tests/support/mysql8_front.hpp"
#include "tests/support/process.hpp"
#include "tests/support/seed.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tcp_relay.hpp"
#include "tests/support/testbed.hpp"

namespace {

using support::ProcessResult;

void show(const std::string& title, const std::vector<std::string>& args,
          const ProcessResult& r,
          const char* program = "migrate-test-avatars-cos") {
  std::cout << "\n=== " << title << "\n$ " << program;
  for (const auto& a : args) std::cout << " " << a;
  std::cout << "\n" << r.out;
  if (!r.err.empty()) std::cout << "[stderr] " << r.err;
  std::cout << "[exit status " << r.status << "]\n";
}

// The check's verdict line, the one its stderr ends with (or, blocked, the
// line before the reasons).
std::string verdictOf(const ProcessResult& r) {
  const size_t at = r.err.rfind("verdict: ");
  if (at == std::string::npos) return "(no verdict)";
  return r.err.substr(at, r.err.find('\n', at) - at);
}

int countFiles(const std::string& dir) {
  int n = 0;
  for (const char* f : {"before.json", "uploaded.json", "result.json"}) {
    struct stat st {};
    if (lstat((dir + "/" + f).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 0777) == 0600) {
      ++n;
    }
  }
  return n;
}

// The binary's network: the MySQL 8 front at 127.0.0.1:3307 and a relay to
// the emulator, or, for plain MariaDB, the sandbox's own network.
struct database {
  explicit database(bool mysql8) {
    if (!mysql8) return;
    net = std::make_unique<support::PrivateNetwork>();
    support::FrontOptions o;
    o.listenFd = net->listen(3307);
    front = std::make_unique<support::Mysql8Front>(o);
    cos = std::make_unique<support::TcpRelay>(443, false, net->listen(443));
  }
  template <class Fn>
  ProcessResult run(Fn fn) {
    ProcessResult r;
    if (net) {
      net->run([&] { r = fn(); });
    } else {
      r = fn();
    }
    return r;
  }
  std::unique_ptr<support::PrivateNetwork> net;
  std::unique_ptr<support::Mysql8Front> front;
  std::unique_ptr<support::TcpRelay> cos;
};

TEST(Rehearsal, WholeMigration) {
  REQUIRE_SANDBOX();
  const char* which = std::getenv("REHEARSE_DB");
  const std::string dbKind = which && *which ? which : "mysql8";
  ASSERT_TRUE(dbKind == "mysql8" || dbKind == "mariadb")
      << "REHEARSE_DB must be mysql8 or mariadb, not " << dbKind;
  const char* media = std::getenv("REHEARSE_MEDIA");
  support::TestbedOptions opts;
  if (media && *media) opts.mediaDir = media;
  // Sample portraits of the size the application's avatars have.
  opts.width = opts.height = 1024;
  support::Testbed bed(opts);
  ASSERT_EQ(bed.assets().size(), 10u) << "the ten avatars do not load";
  std::cout << "media directory: " << bed.mediaDir() << "\n";
  database db(dbKind == "mysql8");
  std::cout << "database: "
            << (db.front ? "MySQL 8.0 login (caching_sha2_password, cold "
                           "cache) in front of the sandbox MariaDB"
                         : "the sandbox MariaDB, directly")
            << "\n";

  std::vector<std::string> dry = bed.baseArgs();
  std::vector<std::string> verdicts;
  auto check = [&](const std::string& title, const std::string& backup,
                   const std::string& want) {
    std::vector<std::string> args = dry;
    if (!backup.empty()) args.push_back("--backup-dir=" + backup);
    ProcessResult r =
        db.run([&] { return support::RunCheck(args, bed.env()); });
    // The JSON report is one long line for jq; the verdict is on stderr.
    ProcessResult shown = r;
    shown.out =
        "(JSON report on standard output: " + std::to_string(r.out.size()) +
        " bytes)\n";
    show(title, args, shown, "check-test-avatars-cos");
    verdicts.push_back(title + ": " + verdictOf(r));
    EXPECT_EQ(verdictOf(r), want) << title;
    EXPECT_EQ(r.status, 0) << title;
  };
  check("check before the migration", "",
        "verdict: ready to migrate (20 objects to create, 100 links to "
        "switch)");

  ProcessResult r1 = db.run([&] { return bed.run(); });
  show("dry run", dry, r1);
  ASSERT_EQ(r1.status, 0);
  ASSERT_TRUE(bed.allLegacy()) << "the dry run changed links";

  std::string dir1 = support::Testbed::NewBackupDir("-rehearsal");
  std::vector<std::string> apply1 = dry;
  apply1.push_back("--apply");
  apply1.push_back("--backup-dir=" + dir1);
  ProcessResult r2 = db.run([&] { return bed.apply(dir1); });
  show("apply", apply1, r2);
  ASSERT_EQ(r2.status, 0);
  EXPECT_NE(r2.out.find("\"updated\":100,"), std::string::npos);
  check("check after the apply", dir1, "verdict: migrated and verified");

  std::string dir2 = support::Testbed::NewBackupDir("-rehearsal-again");
  std::vector<std::string> apply2 = dry;
  apply2.push_back("--apply");
  apply2.push_back("--backup-dir=" + dir2);
  ProcessResult r3 = db.run([&] { return bed.apply(dir2); });
  show("second apply (must change nothing)", apply2, r3);
  ASSERT_EQ(r3.status, 0);
  bool secondZero = r3.out.find("\"updated\":0,") != std::string::npos;
  EXPECT_TRUE(secondZero);

  int links = 0;
  auto want = support::Testbed::MigratedLinks(bed.assets());
  for (const auto& [id, url] : bed.fixtureLinks()) links += (want[id] == url);

  // The way back, from the backup of the apply that changed the links.
  std::vector<std::string> restoreDry{"--confirm-database=im",
                                      "--backup-dir=" + dir1};
  ProcessResult r4 =
      db.run([&] { return support::RunRestore(restoreDry, bed.env()); });
  show("restore dry run", restoreDry, r4, "restore-test-avatars-links");
  ASSERT_EQ(r4.status, 0);
  bool toRestore100 = r4.out.find("\"toRestore\":100,") != std::string::npos;
  EXPECT_TRUE(toRestore100);
  EXPECT_TRUE(bed.fixtureLinks() == want)
      << "the restore dry run changed links";

  std::vector<std::string> restoreApply = restoreDry;
  restoreApply.insert(restoreApply.begin() + 1, "--apply");
  ProcessResult r5 =
      db.run([&] { return support::RunRestore(restoreApply, bed.env()); });
  show("restore", restoreApply, r5, "restore-test-avatars-links");
  ASSERT_EQ(r5.status, 0);
  EXPECT_NE(r5.out.find("\"restored\":100,"), std::string::npos);
  int legacyLinks = 0;
  {
    auto now = bed.fixtureLinks();
    for (const auto& u : support::FixtureUsers()) {
      legacyLinks += now[u.id] == u.avatarUrl.value_or("");
    }
  }
  check("check after the restore", dir1, "verdict: restored");
  struct stat restoredSt {};
  const bool restoredRecord =
      lstat((dir1 + "/restored.json").c_str(), &restoredSt) == 0 &&
      S_ISREG(restoredSt.st_mode) && (restoredSt.st_mode & 0777) == 0600;

  // Forwards again: the objects are already in the bucket.
  std::string dir3 = support::Testbed::NewBackupDir("-rehearsal-third");
  std::vector<std::string> apply3 = dry;
  apply3.push_back("--apply");
  apply3.push_back("--backup-dir=" + dir3);
  bed.cos().clearLog();
  ProcessResult r6 = db.run([&] { return bed.apply(dir3); });
  show("third apply (objects re-used, links switched again)", apply3, r6);
  ASSERT_EQ(r6.status, 0);
  const bool thirdUpdated100 =
      r6.out.find("\"updated\":100,") != std::string::npos;
  EXPECT_TRUE(thirdUpdated100);
  EXPECT_EQ(r6.out.find("uploaded=true"), std::string::npos);
  const size_t thirdPuts = bed.cos().requests("put").size();
  check("check at the end", dir3, "verdict: migrated and verified");
  int relinked = 0;
  for (const auto& [id, url] : bed.fixtureLinks()) {
    relinked += (want[id] == url);
  }
  int objects = 0, publicObjects = 0;
  for (const auto& a : bed.assets()) {
    for (const std::string* k : {&a.Key, &a.ThumbnailKey}) {
      auto o = bed.cos().object(*k);
      if (!o) continue;
      ++objects;
      publicObjects += o->acl == "public-read";
    }
  }
  int records = countFiles(dir1);
  std::cout << "\n=== summary\n"
            << "links switched: " << links << " of 100\n"
            << "objects in the bucket: " << objects
            << " of 20, public-read: " << publicObjects << "\n"
            << "record files written: " << records << " of 3 (" << dir1 << ")\n"
            << "second apply \"updated\": " << (secondZero ? "0" : "not 0")
            << "\n"
            << "restore dry run \"toRestore\": "
            << (toRestore100 ? "100" : "not 100") << "\n"
            << "links back at their legacy URL after the restore: "
            << legacyLinks << " of 100\n"
            << "restore record written: " << (restoredRecord ? 1 : 0)
            << " of 1 (" << dir1 << "/restored.json)\n"
            << "third apply: objects uploaded again: " << thirdPuts
            << ", \"updated\": " << (thirdUpdated100 ? "100" : "not 100")
            << ", links switched: " << relinked << " of 100\n";
  for (const std::string& v : verdicts) std::cout << v << "\n";
  if (db.front) {
    for (const std::string& l : db.front->logins()) {
      std::cout << "database " << l << "\n";
    }
    EXPECT_FALSE(db.front->logins().empty());
  }
  EXPECT_EQ(links, 100);
  EXPECT_EQ(objects, 20);
  EXPECT_EQ(publicObjects, 20);
  EXPECT_EQ(records, 3);
  EXPECT_EQ(countFiles(dir2), 3);
  EXPECT_EQ(legacyLinks, 100);
  EXPECT_TRUE(restoredRecord);
  EXPECT_EQ(thirdPuts, 0u);
  EXPECT_EQ(relinked, 100);
  EXPECT_EQ(countFiles(dir3), 3);
}

}  // namespace

int main(int argc, char** argv) {
  // Only failures need the test framework's own lines.
  GTEST_FLAG_SET(brief, true);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::cout << (rc == 0 ? "rehearsal passed\n" : "rehearsal FAILED\n");
  return rc;
}
