// run() in-process on fakes, without root or the sandbox: every statement
// the check sends and every request it makes, seen one by one. Whatever the
// state, only SELECTs go out on their own, and the one transaction holds
// the locking reads and the UPDATE that matches no row and ends in ROLLBACK.
#include "cmd/check-test-avatars-cos/run.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/error/error.hpp"
#include "platform/io/output.hpp"
#include "platform/mysql/errors.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/scripted_db.hpp"
#include "tests/support/images.hpp"
#include "tests/testbed/fake_world.hpp"
#include "tests/testbed/fixture_links.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace check {
namespace {

using fakes::Answer;
namespace fl = fixturelinks;

constexpr const char* bucket = "sorane-avatars-1250000000";
constexpr const char* bucketHost =
    "https://sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com";

struct fakeCheck : support::FakeWorld {
  fakeCheck() {
    support::WriteFixtureAvatars(tmp.path() + "/media");
    db.on("FROM system_configs",
          Answer::Rows({
              {fl::KeyProvider, "tencent_cos", "string"},
              {fl::KeyBucket, bucket, "string"},
              {fl::KeyEndpoint, bucketHost, "string"},
              {fl::KeySecretId, "AKIDid", "secret"},
              {fl::KeySecretKey, "secret-key", "secret"},
              {fl::KeyObjectPrefix, "avatars", "string"},
              {fl::KeyPublicBaseUrl, "https://cdn.sorane.test", "string"},
          }));
    table.answer(db);
    // The probe matches no row, as on the server.
    db.on("WHERE 1 = 0", Answer::Affected(0));
    // An empty bucket, and no legacy host.
    http.reply([](const platform::http::Request&) {
      return platform::error::Result<platform::http::Response>(
          fakes::MakeResponse(
              404,
              "<Error><Code>NoSuchKey</Code><RequestId>r</RequestId></Error>",
              {{"Content-Type", "application/xml"}}));
    });
  }

  int run() {
    world w{env, clock, connector, http, root, out, err};
    return check::run(
        {"check-test-avatars-cos", "--confirm-database=im",
         std::string("--confirm-bucket=") + bucket, "--media-dir=/media"},
        w);
  }

  support::ScriptedFixtureLinks table{
      [](const support::SeedUser& u) { return *u.avatarUrl; }};
};

// Every statement outside the transaction reads; inside it, BEGIN, the
// locking reads, the one UPDATE that matches nothing, and ROLLBACK.
void expectOnlyReads(const fakes::ScriptedDatabase& db, size_t locks) {
  size_t locking = 0, updates = 0, rollbacks = 0;
  for (const fakes::Statement& s : db.log) {
    if (!s.inTransaction) {
      if (s.sql == "BEGIN") continue;
      EXPECT_TRUE(s.sql.starts_with("SELECT ")) << s.sql;
      EXPECT_EQ(s.sql.find("FOR UPDATE"), std::string::npos) << s.sql;
      continue;
    }
    if (s.sql.ends_with("FOR UPDATE")) {
      ++locking;
    } else if (s.sql == "ROLLBACK") {
      ++rollbacks;
    } else {
      EXPECT_EQ(s.sql,
                "UPDATE user_profiles SET avatar_url = avatar_url WHERE 1 = 0");
      ++updates;
    }
  }
  EXPECT_EQ(db.count("COMMIT"), 0u);
  EXPECT_EQ(locking, locks);
  EXPECT_LE(updates, 1u);
  EXPECT_EQ(rollbacks, 1u);
}

TEST(checkRun, ReadsOnlyAndRollsTheProbeBack) {
  fakeCheck c;
  EXPECT_EQ(c.run(), 0) << c.err.text();
  EXPECT_NE(c.err.text().find("verdict: ready to migrate (20 objects to "
                              "create, 100 links to switch)\n"),
            std::string::npos)
      << c.err.text();
  expectOnlyReads(c.db, 100);
  EXPECT_EQ(c.db.count("UPDATE user_profiles"), 1u);
  // The lookups, the public URLs and the legacy URLs: 20 + 20 + 10.
  EXPECT_EQ(c.http.requests.size(), 50u);
  for (const auto& r : c.http.requests) EXPECT_EQ(r.method, "GET") << r.url;
  EXPECT_TRUE(c.db.closed);
}

TEST(checkRun, RefusedProbeStatementsAreRolledBackAndNamed) {
  const struct {
    const char* part;
    size_t locks;
    const char* line;
  } cases[] = {
      {"FOR UPDATE", 1,
       "blocked: database: the locking read of the fixture rows failed "
       "(error 1142)\n"},
      {"WHERE 1 = 0", 100,
       "blocked: database: UPDATE on user_profiles failed (error 1142)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    fakeCheck f;
    // The connector's refusal keeps the server's number as a value.
    f.db.on(
        c.part,
        Answer::Fails(platform::error::Error(
            "sql: statement failed (error 1142)",
            std::error_code(1142, platform::mysql::ErrorNumberCategory()))));
    EXPECT_EQ(f.run(), 1);
    EXPECT_NE(f.err.text().find(c.line), std::string::npos) << f.err.text();
    expectOnlyReads(f.db, c.locks);
  }
}

}  // namespace
}  // namespace check
