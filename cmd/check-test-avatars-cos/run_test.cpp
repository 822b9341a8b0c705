// run() in-process on fakes, without root or the sandbox: every statement
// the check sends and every request it makes, seen one by one. Whatever the
// state, only SELECTs go out, none of them in a transaction or locking: a
// check stopped anywhere holds nothing a run beside it could wait on.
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

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace check {
namespace {

using fakes::Answer;
namespace fl = fixturelinks;

constexpr const char* bucket = "sorane-avatars-1250000000";
constexpr const char* bucketHost = fakes::BucketURL;

// "Mon, 04 Jan 2027 14:00:00 GMT" for t, as a server's Date header.
std::string httpDate(std::time_t t) {
  char buf[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

struct fakeCheck : support::FakeWorld {
  fakeCheck() {
    support::WriteFixtureAvatars(tmp.path() + "/media");
    std::filesystem::create_directories(tmp.path() + "/www/backup");
    answerSettings(bucket, bucketHost, "avatars", "https://cdn.sorane.test");
    table.answer(db);
    db.on("SELECT VERSION()", Answer::Rows({{"8.0.36"}}));
    db.on("CURRENT_USER()", Answer::Rows({{"app@127.0.0.1"}}));
    // The runbook's account, on MySQL 8.
    db.on("information_schema.SCHEMA_PRIVILEGES",
          Answer::Rows({{"LOCK TABLES"}}));
    db.on("information_schema.TABLE_PRIVILEGES",
          Answer::Rows({{"SELECT", "system_configs"},
                        {"SELECT", "users"},
                        {"SELECT", "user_profiles"},
                        {"UPDATE", "user_profiles"}}));
    db.on("information_schema.COLUMNS",
          Answer::Rows({{"varchar", "varchar(255)", "255", "utf8mb4"}}));
    db.on("@@SESSION.sql_mode", Answer::Rows({{"STRICT_TRANS_TABLES"}}));
    // An empty bucket, and no legacy host.
    http.reply([](const platform::http::Request&) {
      return fakes::ErrorDocument(404, "NoSuchKey", "r");
    });
  }
  int run() {
    fixturelinks::World w{env, clock, connector, root, out, err};
    return check::run(
        {"check-test-avatars-cos", "--confirm-database=im",
         std::string("--confirm-bucket=") + bucket, "--media-dir=/media"},
        w, http);
  }

  support::ScriptedFixtureLinks table{
      [](const support::SeedUser& u) { return *u.avatarUrl; }};
};

// Every statement a SELECT, none of them in a transaction or locking.
void expectOnlyReads(const fakes::ScriptedDatabase& db) {
  for (const fakes::Statement& s : db.log) {
    EXPECT_FALSE(s.inTransaction) << s.sql;
    EXPECT_TRUE(s.sql.starts_with("SELECT ")) << s.sql;
    EXPECT_EQ(s.sql.find("FOR UPDATE"), std::string::npos) << s.sql;
    EXPECT_EQ(s.sql.find("FOR SHARE"), std::string::npos) << s.sql;
  }
}

size_t requestsTo(const fakes::FakeTransport& http, const std::string& host) {
  size_t n = 0;
  for (const auto& r : http.requests) n += r.url.starts_with(host);
  return n;
}

TEST(checkRun, ReadsOnlyAndLocksNothing) {
  fakeCheck c;
  EXPECT_EQ(c.run(), 0) << c.err.text();
  EXPECT_NE(c.err.text().find("verdict: ready to migrate (20 objects to "
                              "create, 100 links to switch); public base not "
                              "yet proven: no object of the batch is public"),
            std::string::npos)
      << c.err.text();
  expectOnlyReads(c.db);
  EXPECT_EQ(c.db.count("BEGIN"), 0u);
  // The links are read twice: at the start and once everything else is
  // known.
  EXPECT_EQ(c.db.count("ORDER BY u.id"), 2u);
  // The lookups, the public URLs and the legacy URLs: 20 + 20 + 10.
  EXPECT_EQ(c.http.requests.size(), 50u);
  for (const auto& r : c.http.requests) EXPECT_EQ(r.method, "GET") << r.url;
  EXPECT_TRUE(c.db.closed);
}

TEST(checkRun, GrantsThatLackAPrivilegeBlockAndNameIt) {
  fakeCheck c;
  c.db.on("information_schema.SCHEMA_PRIVILEGES", Answer::Rows({}));
  EXPECT_EQ(c.run(), 1);
  EXPECT_NE(c.err.text().find(
                "blocked: database: the account lacks UPDATE, DELETE or LOCK "
                "TABLES on users (the locking read); next: grant them as the "
                "preconditions show (runbook 3)\n"),
            std::string::npos)
      << c.err.text();
  expectOnlyReads(c.db);
}

TEST(checkRun, LinksThatChangeDuringTheCheckBlock) {
  fakeCheck c;
  int reads = 0;
  c.db.on("ORDER BY u.id", [&](const fakes::Statement&) {
    // The apply commits between the two readings.
    if (++reads == 2) c.table.links[1] = "https://cdn.sorane.test/x.png";
    return c.table.fixtureRows();
  });
  EXPECT_EQ(c.run(), 1);
  const std::string tail =
      "verdict: blocked\n"
      "blocked: links: the links changed while the check ran; next: wait "
      "for the run or the edit to end, then check again (runbook 9.1)\n";
  ASSERT_GE(c.err.text().size(), tail.size());
  EXPECT_EQ(c.err.text().substr(c.err.text().size() - tail.size()), tail);
}

TEST(checkRun, ASilentHostIsAskedOnce) {
  fakeCheck c;
  // Neither the legacy host nor the public base answers at all.
  c.http.reply([](const platform::http::Request& r)
                   -> platform::error::Result<platform::http::Response> {
    if (!r.url.starts_with(bucketHost)) {
      return platform::error::Error("http: time limit reached");
    }
    return fakes::ErrorDocument(404, "NoSuchKey", "r");
  });
  EXPECT_EQ(c.run(), 1);
  EXPECT_EQ(requestsTo(c.http, "https://sorane.app/"), 1u);
  EXPECT_EQ(requestsTo(c.http, "https://cdn.sorane.test/"), 1u);
  EXPECT_EQ(requestsTo(c.http, bucketHost), 20u);
  EXPECT_NE(c.err.text().find("  (follows from it: 19 more public URLs not "
                              "asked (the host is silent))\n"),
            std::string::npos)
      << c.err.text();
}

TEST(checkRun, ClockSkewBlocksInOneLine) {
  fakeCheck c;
  // The store's clock is 20 minutes ahead of this host's: every signed
  // request is refused.
  const std::string date = httpDate(std::time(nullptr) + 20 * 60);
  c.http.reply([date](const platform::http::Request& r) {
    const bool store = r.url.starts_with(bucketHost);
    return platform::error::Result<platform::http::Response>(
        fakes::MakeResponse(
            store ? 403 : 404,
            store ? "<Error><Code>AccessDenied</Code><RequestId>r</RequestId>"
                    "</Error>"
                  : "",
            {{"Content-Type", "application/xml"}, {"Date", date}}));
  });
  EXPECT_EQ(c.run(), 1);
  const std::string text = c.err.text();
  const std::string tail = text.substr(text.find("verdict: "));
  // The header counts whole seconds, and this host's clock may pass into
  // the next second before the check reads it.
  EXPECT_TRUE(std::regex_match(
      tail,
      std::regex("verdict: blocked\n"
                 "blocked: clock: this host's clock is (20 min 0|19 min 59) s "
                 "behind the object store's; signed requests fail; next: set "
                 "this host's clock \\(runbook 3\\)\n"
                 "  \\(follows from it: 20 refused lookups\\)\n")))
      << text;
}

}  // namespace
}  // namespace check
