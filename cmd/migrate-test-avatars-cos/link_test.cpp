// run() in-process on fakes, without root or the sandbox: a scripted
// database that keeps the fixture links as a table and applies the
// transaction's updates only when it commits, an object store in memory and
// a temporary directory as the file-system root. Each row of the link
// transaction's failure table is one database fault.
#include "cmd/migrate-test-avatars-cos/run.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/io/output.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/support/images.hpp"
#include "tests/testbed/fake_world.hpp"
#include "tests/testbed/fixture_links.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace migrate {
namespace {

using fakes::Answer;
using fakes::Statement;
namespace http = platform::http;

constexpr const char* bucket = "sorane-avatars-1250000000";
constexpr const char* bucketHost = fakes::BucketURL;
constexpr const char* publicBase = "https://cdn.sorane.test";
constexpr const char* backupDir = "/www/backup/sorane-cos-avatars-fake";

constexpr const char* changed =
    "fixture avatar changed during upload; no database links updated\n";
constexpr const char* updateFailed =
    "avatar link update failed; transaction rolled back\n";
constexpr const char* countMismatch =
    "avatar update count mismatch; transaction rolled back\n";
constexpr const char* uncertain =
    "avatar transaction commit result uncertain; inspect backup and database "
    "before retrying\n";

// The object store: what a PUT stored, by path, served to any GET of that
// path on either host; an absent object is the service's NoSuchKey.
http::Response store(std::map<std::string, http::Response>& objects,
                     const http::Request& req) {
  std::string path = req.url;
  for (const char* host : {bucketHost, publicBase}) {
    if (path.starts_with(host)) path.erase(0, std::string(host).size());
  }
  if (req.method == "PUT") {
    if (!path.ends_with("?acl")) {
      std::string type;
      for (const auto& [k, v] : req.headers) {
        if (k == "Content-Type") type = v;
      }
      objects[path] =
          fakes::MakeResponse(200, req.body, {{"Content-Type", type}});
    }
    return fakes::MakeResponse(200);
  }
  if (auto it = objects.find(path); it != objects.end()) return it->second;
  return fakes::MakeResponse(
      404, "<Error><Code>NoSuchKey</Code><RequestId>r1</RequestId></Error>",
      {{"Content-Type", "application/xml"}});
}

// The fixture users 1 to 100 at their legacy links.
struct linkTable : support::ScriptedFixtureLinks {
  linkTable()
      : ScriptedFixtureLinks(
            [](const support::SeedUser& u) { return *u.avatarUrl; }) {}
};

// One whole apply on fakes: the scripted database over the link table, the
// object store behind a fake transport, ten generated avatars below a
// temporary root that holds /www/backup.
struct fakeMigration : support::FakeWorld {
  fakeMigration() {
    std::filesystem::create_directories(tmp.path() + "/www/backup");
    support::WriteFixtureAvatars(tmp.path() + "/media");
    answerSettings(bucket, std::string(bucketHost) + "/", "sorane/avatars",
                   publicBase);
    table.answer(db);
    http.reply([this](const http::Request& req)
                   -> platform::error::Result<http::Response> {
      return store(objects, req);
    });
  }

  int run() {
    fixturelinks::World w{env, clock, connector, root, out, err};
    return migrate::run(
        {"migrate-test-avatars-cos", "--confirm-database=im",
         std::string("--confirm-bucket=") + bucket, "--media-dir=/media",
         "--apply", std::string("--backup-dir=") + backupDir},
        w, http);
  }

  bool recorded(const char* name) const {
    return std::filesystem::exists(tmp.path() + backupDir + "/" + name);
  }
  // How many fixture links point into the bucket's public base.
  size_t switchedLinks() const {
    size_t n = 0;
    for (const auto& [id, url] : table.links) {
      n += url.starts_with(std::string(publicBase) + "/sorane/avatars/");
    }
    return n;
  }

  linkTable table;
  std::map<std::string, http::Response> objects;
};

TEST(linkTransaction, SwitchesEveryLinkInOneCommittedTransaction) {
  fakeMigration m;
  ASSERT_EQ(m.run(), 0) << m.err.text();
  EXPECT_EQ(m.err.text(), "");
  const std::string report =
      std::string("{\"backup\":\"") + backupDir +
      "\",\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"sorane-avatars-"
      "1250000000\",\"globalConfigUnchanged\":true,\"localOriginalsKept\":"
      "true,\"objects\":20,\"publicURLsVerified\":20,\"updated\":100,"
      "\"users\":100}\n";
  ASSERT_GE(m.out.text().size(), report.size());
  EXPECT_EQ(m.out.text().substr(m.out.text().size() - report.size()), report);
  EXPECT_EQ(m.switchedLinks(), 100u);
  EXPECT_EQ(m.db.count("BEGIN"), 1u);
  EXPECT_EQ(m.db.count("UPDATE user_profiles SET"), 100u);
  EXPECT_EQ(m.db.count("COMMIT"), 1u);
  EXPECT_EQ(m.db.count("ROLLBACK"), 0u);
  EXPECT_TRUE(m.db.closed);
  EXPECT_EQ(m.objects.size(), 20u);
  for (const char* name : {"before.json", "uploaded.json", "result.json"}) {
    EXPECT_TRUE(m.recorded(name)) << name;
  }
}

TEST(linkTransaction, EveryFailureEndsWithItsLineAndNoResultRecord) {
  const struct {
    const char* name;
    std::function<void(fakes::ScriptedDatabase&, linkTable&)> fault;
    std::string err;
    bool commitSent;
    size_t switched;  // links switched nonetheless
  } cases[] = {
      {"a row edited after the plan was read", support::EditRowAfterThePlan,
       changed, false, 0},
      {"a row gone from the batch under its lock",
       [](fakes::ScriptedDatabase& db, linkTable& t) {
         db.on("FOR UPDATE", [&](const Statement& s) {
           return std::get<int64_t>(s.params[0]) == 12 ? Answer::Rows({})
                                                       : t.lockingRead(s);
         });
       },
       changed, false, 0},
      {"an update the server refuses", support::RefuseTheUpdate, updateFailed,
       false, 0},
      {"an update that changes no row", support::UpdateNoRow, countMismatch,
       false, 0},
      {"an update that a trigger rewrites", support::RewriteAnUpdate,
       countMismatch, false, 0},
      {"a commit the server refused", support::RefuseTheCommit, uncertain, true,
       0},
      {"a commit applied before its answer was lost",
       support::LoseTheCommitAnswer, uncertain, true, 100},
      {"a link that differs when read after the commit",
       [](fakes::ScriptedDatabase& db, linkTable& t) {
         // Its legacy link again, as a trigger or a replica lag would show.
         db.on("COMMIT", [&](const Statement&) {
           const std::string legacy = t.links[90];
           t.links = t.pending;
           t.links[90] = legacy;
           return Answer();
         });
       },
       "post-commit verification failed\n", true, 99},
      {"the read after the commit failing", support::FailTheReadAfterTheCommit,
       "cannot load fixture profiles\n", true, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeMigration m;
    c.fault(m.db, m.table);
    EXPECT_EQ(m.run(), 1);
    EXPECT_EQ(m.err.text(), c.err);
    support::ExpectTransactionEnd(m.db, c.commitSent);
    EXPECT_EQ(m.switchedLinks(), c.switched);
    EXPECT_TRUE(m.recorded("before.json"));
    EXPECT_TRUE(m.recorded("uploaded.json"));
    EXPECT_FALSE(m.recorded("result.json"));
    EXPECT_TRUE(m.db.closed);
  }
}

}  // namespace
}  // namespace migrate
