// run() in-process on fakes, without root or the sandbox: a scripted
// database that keeps the fixture links as a table and applies the restore's
// updates only when it commits, and a temporary directory as the file-system
// root holding the backup directory with its before.json. Each row of the
// restore transaction's failure table is one database fault.
#include "cmd/restore-test-avatars-links/run.hpp"

#include "platform/io/output.hpp"

#include "tests/fakes/scripted_db.hpp"
#include "tests/testbed/fake_world.hpp"
#include "tests/testbed/fixture_links.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace restore {
namespace {

using fakes::Answer;
using fakes::Statement;

constexpr const char* backupDir = "/www/backup/sorane-cos-avatars-fake";

constexpr const char* changed =
    "fixture avatar changed since the plan was read; no database links "
    "restored\n";
constexpr const char* restoreFailed =
    "avatar link restore failed; transaction rolled back\n";
constexpr const char* countMismatch =
    "avatar restore count mismatch; transaction rolled back\n";
constexpr const char* notHeld =
    "restored avatar link not held before commit; transaction rolled back\n";
constexpr const char* uncertain =
    "avatar restore commit result uncertain; inspect backup and database "
    "before retrying\n";

std::string newURL(int64_t id) {
  return "https://cdn.sorane.test/sorane/avatars/" + std::to_string(id) +
         ".png";
}

// The fixture users 1 to 100, each at the new link the migration wrote.
struct linkTable : support::ScriptedFixtureLinks {
  std::map<int64_t, std::string> legacy;

  linkTable()
      : ScriptedFixtureLinks(
            [](const support::SeedUser& u) { return newURL(u.id); }) {
    for (const auto& u : support::FixtureUsers()) legacy[u.id] = *u.avatarUrl;
  }
  // before.json as the migration writes it for these users.
  std::string beforeRecord() const {
    std::string replacements;
    for (const auto& [id, url] : links) {
      if (!replacements.empty()) replacements += ",";
      replacements += "{\"id\":" + std::to_string(id) + ",\"publicId\":\"" +
                      publicIds.at(id) + "\",\"oldUrl\":\"" + legacy.at(id) +
                      "\",\"newUrl\":\"" + newURL(id) + "\"}";
    }
    return "{\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"b\","
           "\"objects\":[],\"replacements\":[" +
           replacements + "]}";
  }
};

// One whole restore with --apply on fakes.
struct fakeRestore : support::FakeWorld {
  fakeRestore() {
    std::filesystem::create_directories(tmp.path() + backupDir);
    tmp.write(std::string(backupDir).substr(1) + "/before.json",
              table.beforeRecord());
    table.answer(db);
  }

  int run() {
    fixturelinks::World w{env, clock, connector, root, out, err};
    return restore::run({"restore-test-avatars-links", "--confirm-database=im",
                         "--apply", std::string("--backup-dir=") + backupDir},
                        w);
  }

  bool restoredRecord() const {
    return std::filesystem::exists(tmp.path() + backupDir + "/restored.json");
  }
  // How many fixture links hold their legacy URL again.
  size_t legacyLinks() const {
    size_t n = 0;
    for (const auto& [id, url] : table.links) n += url == table.legacy.at(id);
    return n;
  }

  linkTable table;
};

TEST(applyRestore, RestoresEveryLinkInOneCommittedTransaction) {
  fakeRestore r;
  ASSERT_EQ(r.run(), 0) << r.err.text();
  EXPECT_EQ(r.err.text(), "");
  EXPECT_EQ(r.out.text(), std::string("{\"backup\":\"") + backupDir +
                              "\",\"batch\":\"cn-adults-20260831-v1\","
                              "\"restored\":100,\"users\":100}\n");
  EXPECT_EQ(r.legacyLinks(), 100u);
  EXPECT_EQ(r.db.count("UPDATE user_profiles SET"), 100u);
  EXPECT_EQ(r.db.count("COMMIT"), 1u);
  EXPECT_EQ(r.db.count("ROLLBACK"), 0u);
  EXPECT_TRUE(r.db.closed);
  EXPECT_TRUE(r.restoredRecord());
}

TEST(applyRestore, EveryFailureEndsWithItsLineAndOnlyACommitIsRecorded) {
  const struct {
    const char* name;
    std::function<void(fakes::ScriptedDatabase&, linkTable&)> fault;
    std::string err;
    bool commitSent;
    size_t restored;  // links back at legacy nonetheless
  } cases[] = {
      {"a row edited after the plan was read", support::EditRowAfterThePlan,
       changed, false, 0},
      {"an update the server refuses", support::RefuseTheUpdate, restoreFailed,
       false, 0},
      {"an update that changes no row", support::UpdateNoRow, countMismatch,
       false, 0},
      {"an update that a trigger rewrites", support::RewriteAnUpdate, notHeld,
       false, 0},
      {"a commit the server refused", support::RefuseTheCommit, uncertain, true,
       0},
      {"a commit applied before its answer was lost",
       support::LoseTheCommitAnswer, uncertain, true, 100},
      {"a link that differs when read after the commit",
       [](fakes::ScriptedDatabase& db, linkTable& t) {
         db.on("COMMIT", [&](const Statement&) {
           t.links = t.pending;
           t.links[90] = newURL(90);
           return Answer();
         });
       },
       "post-restore verification failed\n", true, 99},
      {"the read after the commit failing", support::FailTheReadAfterTheCommit,
       "links restored and restored.json written, but the check after the "
       "commit failed: cannot load fixture profiles; inspect database\n",
       true, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeRestore r;
    c.fault(r.db, r.table);
    EXPECT_EQ(r.run(), 1);
    EXPECT_EQ(r.err.text(), c.err);
    support::ExpectTransactionEnd(r.db, c.commitSent);
    EXPECT_EQ(r.legacyLinks(), c.restored);
    // restored.json is written from what the commit made permanent, before
    // the check after it; nothing else leaves one.
    const bool committed = c.err.rfind("post-restore", 0) == 0 ||
                           c.err.rfind("links restored", 0) == 0;
    EXPECT_EQ(r.restoredRecord(), committed);
    EXPECT_TRUE(r.db.closed);
  }
}

}  // namespace
}  // namespace restore
