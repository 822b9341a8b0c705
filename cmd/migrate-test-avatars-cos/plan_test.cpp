/*
 * Runs planRows against real sandbox databases and against a scripted one. planFor seeds a fresh
 * database with an edited set of users, plans on it and hands back both, so that the two
 * table-driven tests on real data can check the plan, or its error, for each edit. Tests that need
 * a NULL link, a changed schema, a cancelled context or a missing asset build their own database.
 * The scripted database serves the last test, which breaks the reading at a chosen row and counts
 * the rows fetched and closed.
 */
#include "cmd/migrate-test-avatars-cos/plan.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include "platform/clock/clock.hpp"
#include "platform/mysql/mariadb.hpp"

#include "tests/fakes/scripted_db.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace migrate {
namespace {

using namespace std::chrono_literals;
using platform::error::Error;
using platform::error::Result;
using support::ScratchDb;
using support::SeedUser;

// Only File and URL take part in planning.
std::vector<fixturelinks::Asset> tenAssets() {
  std::vector<fixturelinks::Asset> out;
  for (const std::string& f : testusers::Avatars()) {
    fixturelinks::Asset a;
    a.File = f;
    // The tests compare NewURL with this exact text, so the query string with its '&' must come
    // through planning unchanged.
    a.Image.URL =
        "https://avatars.sorane.test/sorane/avatars/cn-adults-20260831-v1/" +
        f + "?v=1&x=2";
    out.push_back(std::move(a));
  }
  return out;
}

// Builds the assets anew on each call, so the expected link comes from the same source as the
// planner's input but not from the plan under test.
std::string newURLOf(const std::string& file) {
  for (const fixturelinks::Asset& a : tenAssets()) {
    if (a.File == file) return a.Image.URL;
  }
  return "";
}

// A fixture user's avatar file, by public id.
std::string fileOf(const std::string& publicId) {
  const auto files = fixturelinks::AvatarFileByPublicID();
  auto it = files.find(publicId);
  return it == files.end() ? "" : it->second;
}

// Returns a reference into users, which a later push_back or erase can invalidate. A missing id
// records a failure and yields the first user, so the caller can carry on; users must therefore
// not be empty.
SeedUser& withId(std::vector<SeedUser>& users, int64_t id) {
  for (SeedUser& u : users) {
    if (u.id == id) return u;
  }
  ADD_FAILURE() << "no seeded user " << id;
  return users.front();
}

// A NULL read through the real connector, so that the planner's error can be
// compared with the connector's own text.
std::string nullTextError(platform::mysql::Database& db,
                          platform::clock::Context& ctx) {
  // The NULL stands in column 2, where the planner's statement has avatar_url, because a reading
  // error can name the column's index. The two fallback texts make the comparison fail if no NULL
  // error comes back.
  auto rows = db.query(ctx, "SELECT 1,'a',NULL", {});
  if (!rows.ok() || !(*rows)->next()) return "cannot read NULL";
  auto t = (*rows)->text(2);
  return t.ok() ? "NULL read as text" : t.error().message();
}

using users = std::vector<SeedUser>;

// The users as they were after the edit, next to the plan made from them, so expectations follow
// the changed ids and links.
struct planned {
  users seeded;
  Result<std::vector<replacement>> plan;
};

// Seeds a fresh database with the fixture users (ids 1 to 100, legacy links)
// and the unrelated users, changed by edit, and plans on the real server.
planned planFor(const std::function<void(users&)>& edit,
                const std::vector<fixturelinks::Asset>& assets = tenAssets()) {
  // Declared before the pool, so the pool is destroyed first. The returned plan owns its strings
  // and stays usable after both are gone.
  ScratchDb db = ScratchDb::Fresh();
  users us = support::FixtureUsers();
  for (SeedUser& u : support::UnrelatedUsers()) us.push_back(u);
  // Runs before seeding and sees the unrelated users too, which is why edits meant for the fixture
  // users test for id <= 100.
  edit(us);
  support::Seed(db, us);
  auto pool = platform::mysql::MariaDbConnector().open(
      platform::mysql::ParseDsn(db.dsn()).value());
  if (!pool.ok()) {
    ADD_FAILURE() << pool.error().message();
    // The connection error stands in for the plan, so a caller sees a failed plan besides the
    // failure recorded here.
    return {us, pool.error()};
  }
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx(clock, 30s);
  auto plan = planRows(ctx, **pool, assets);
  return {us, std::move(plan)};
}

// Looks up the seeded user behind each planned record by id and checks all three strings. A row
// that already has the new link must still be planned, with OldURL equal to NewURL, or the count
// would fall below 100.
TEST(planRows, AcceptsLegacyAndNewLinksInIdOrder) {
  REQUIRE_SANDBOX();
  struct check {
    const char* name;
    std::function<void(users&)> edit;
    // What each record's OldURL must be.
    std::function<std::string(const SeedUser&)> oldURL;
  };
  auto legacy = [](const SeedUser& u) {
    return fixturelinks::LegacyURL(fileOf(*u.publicId));
  };
  auto fresh = [](const SeedUser& u) { return newURLOf(fileOf(*u.publicId)); };
  const check cases[] = {
      {"all legacy links", [](users&) {}, legacy},
      {"all new links",
       [&](users& us) {
         for (SeedUser& u : us) {
           if (u.id <= 100) u.avatarUrl = fresh(u);
         }
       },
       fresh},
      {"a mix of legacy and new links",
       [&](users& us) {
         for (SeedUser& u : us) {
           // Ids 3, 6 and so on to 99 get the new link: 33 rows, with 67 left on the legacy one.
           // The oldURL function of this case must use the same test.
           if (u.id <= 100 && u.id % 3 == 0) u.avatarUrl = fresh(u);
         }
       },
       [&](const SeedUser& u) { return u.id % 3 == 0 ? fresh(u) : legacy(u); }},
      {"ids not in public-id order",
       [](users& us) {
         // TESTCN000001 gets id 100 and TESTCN000100 id 1.
         for (SeedUser& u : us) {
           // Maps 1 to 100 onto itself, so ids stay unique. Ascending ids now run backwards
           // through the public ids, which shows that the order comes from the id and the file
           // from the public id.
           if (u.id <= 100) u.id = 101 - u.id;
         }
       },
       legacy},
  };
  for (const check& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<fixturelinks::Asset> assets = tenAssets();
    planned p = planFor(c.edit, assets);
    ASSERT_TRUE(p.plan.ok()) << p.plan.error().message();
    ASSERT_EQ(p.plan->size(), 100u);
    std::map<int64_t, SeedUser> byId;
    for (const SeedUser& u : p.seeded) byId[u.id] = u;
    // Starting at 0 with strictly growing ids rules out duplicates. Together with the size of 100
    // and the upper limit of 100, it proves that each id from 1 to 100 is planned once.
    int64_t last = 0;
    for (const replacement& r : *p.plan) {
      EXPECT_GT(r.ID, last) << "plan not in ascending id order";
      last = r.ID;
      ASSERT_LE(r.ID, 100) << "an unrelated user was planned";
      const SeedUser& u = byId.at(r.ID);
      EXPECT_EQ(r.PublicID, *u.publicId) << r.ID;
      EXPECT_EQ(r.OldURL, c.oldURL(u)) << r.ID;
      EXPECT_EQ(r.NewURL, newURLOf(fileOf(r.PublicID))) << r.ID;
    }
  }
}

// Each edit makes one database state that must yield an error and no plan. The exact message
// matters, because it also shows which check fired when more than one could.
TEST(planRows, RefusesWrongDatabaseStates) {
  REQUIRE_SANDBOX();
  struct check {
    const char* name;
    std::function<void(users&)> edit;
    std::string error;
  };
  const std::string edited37 =
      "profile 37 has an edited avatar; refusing to overwrite it";
  const check cases[] = {
      {"legacy link of another avatar file",
       [](users& us) {
         SeedUser& u = withId(us, 37);
         // Picks a file that is not the user's own, whatever file user 37 has: if it is
         // 90002811-1.png the other one is taken, otherwise 90002811-1.png.
         std::string other = fileOf(*u.publicId) == "90002811-1.png"
                                 ? "90002812-1.png"
                                 : "90002811-1.png";
         u.avatarUrl = fixturelinks::LegacyURL(other);
       },
       edited37},
      {"new link of another avatar file",
       [](users& us) {
         SeedUser& u = withId(us, 37);
         std::string other = fileOf(*u.publicId) == "90002811-1.png"
                                 ? "90002812-1.png"
                                 : "90002811-1.png";
         // A valid object URL, but of someone else's avatar. Each link is compared with those of
         // the user's own file, so matching a known asset is not enough.
         u.avatarUrl = newURLOf(other);
       },
       edited37},
      {"legacy link in other letter case",
       [](users& us) {
         SeedUser& u = withId(us, 37);
         // A comparison under a case-insensitive collation would accept this link; the planner has
         // to tell the letters apart.
         u.avatarUrl = "https://sorane.app/Uploads/" + fileOf(*u.publicId);
       },
       edited37},
      {"legacy link with an extra slash",
       [](users& us) {
         SeedUser& u = withId(us, 37);
         u.avatarUrl = "https://sorane.app/uploads//" + fileOf(*u.publicId);
       },
       edited37},
      {"legacy link with a trailing space",
       [](users& us) {
         SeedUser& u = withId(us, 37);
         // SQL comparisons under a PAD SPACE collation ignore trailing spaces, so this case holds
         // only while the link is compared as an exact string.
         u.avatarUrl = fixturelinks::LegacyURL(fileOf(*u.publicId)) + " ";
       },
       edited37},
      {"empty link", [](users& us) { withId(us, 37).avatarUrl = ""; },
       edited37},
      {"two edited profiles: the lower id is named",
       [](users& us) {
         // The higher id is edited first, yet 23 must be named: rows come in id order and the
         // first refusal ends the reading.
         withId(us, 88).avatarUrl = "https://example.com/mine.png";
         withId(us, 23).avatarUrl = "https://example.com/mine.png";
       },
       "profile 23 has an edited avatar; refusing to overwrite it"},
      {"99 rows",
       [](users& us) {
         // Id 50 must be among the users, since erasing end() is undefined.
         us.erase(std::find_if(us.begin(), us.end(),
                               [](const SeedUser& u) { return u.id == 50; }));
       },
       "expected 100 fixture profiles; found 99"},
      {"no rows",
       [](users& us) {
         // The unrelated users stay in the database, so the count of 0 also shows that they are
         // not read as fixture rows.
         std::erase_if(us, [](const SeedUser& u) { return u.id <= 100; });
       },
       "expected 100 fixture profiles; found 0"},
      {"a 101st row with a fixture identity",
       [](users& us) {
         // A copy, not a reference, because the push_back below may move the elements. It keeps
         // the public id and link of user 5, so it passes the checks made on each row and only the
         // total of 101 gives it away.
         SeedUser extra = withId(us, 5);
         extra.id = 500;
         us.push_back(extra);
       },
       "expected 100 fixture profiles; found 101"},
      {"a public id outside the batch",
       [](users& us) { withId(us, 64).publicId = "TESTCN000101"; },
       "fixture identity differs from expected batch"},
      {"a public id in other letter case",
       [](users& us) { withId(us, 64).publicId = "testcn000064"; },
       "fixture identity differs from expected batch"},
      {"an unknown public id among 99 rows",
       [](users& us) {
         // Two faults at once: the identity error comes up while rows are being read, before the
         // count of 99 is looked at, so it is the one reported.
         withId(us, 64).publicId = "TESTCN000000";
         us.erase(std::find_if(us.begin(), us.end(),
                               [](const SeedUser& u) { return u.id == 2; }));
       },
       "fixture identity differs from expected batch"},
      {"a fixture user without a profile row",
       [](users& us) { withId(us, 70).profile = false; },
       "expected 100 fixture profiles; found 99"},
      {"a fixture user marked deleted",
       [](users& us) { withId(us, 9).deleted = true; },
       "expected 100 fixture profiles; found 99"},
      {"a fixture user moved to another batch",
       [](users& us) { withId(us, 9).testBatch = "cn-adults-20260831-v2"; },
       "expected 100 fixture profiles; found 99"},
      {"a fixture user no longer marked as test",
       [](users& us) { withId(us, 9).isTest = false; },
       "expected 100 fixture profiles; found 99"},
  };
  // In the last four cases the user still exists, but the statement's join or one of its filters
  // leaves the row out, so they show up as a count of 99 and not as an identity error.
  for (const check& c : cases) {
    SCOPED_TRACE(c.name);
    planned p = planFor(c.edit);
    if (p.plan.ok()) {
      ADD_FAILURE() << "a plan of " << p.plan->size() << " records";
      // A plan that succeeded has no error to read, so the case ends here and the others still
      // run.
      continue;
    }
    EXPECT_EQ(p.plan.error().message(), c.error);
  }
}

// A NULL link is neither an edited avatar nor a missing row: the connector's own reading error
// must come through unchanged. The expected text is taken from the same pool, so it is not tied to
// the connector's wording.
TEST(planRows, NullLinkIsTheReadingError) {
  REQUIRE_SANDBOX();
  ScratchDb db = ScratchDb::Fresh();
  std::vector<SeedUser> us = support::FixtureUsers();
  withId(us, 41).avatarUrl = std::nullopt;
  support::Seed(db, us);
  auto pool = platform::mysql::MariaDbConnector().open(
      platform::mysql::ParseDsn(db.dsn()).value());
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx(clock, 30s);
  auto plan = planRows(ctx, **pool, tenAssets());
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message(), nullTextError(**pool, ctx));
}

TEST(planRows, FailedStatementHidesTheDatabaseText) {
  REQUIRE_SANDBOX();
  platform::clock::SteadyClock clock;
  {
    ScratchDb db = ScratchDb::Fresh();
    support::Seed(db, support::FixtureUsers());
    // Dropped after seeding, which needs the column, so that the planner's SELECT is what fails.
    db.exec("ALTER TABLE user_profiles DROP COLUMN avatar_url");
    auto pool = platform::mysql::MariaDbConnector().open(
        platform::mysql::ParseDsn(db.dsn()).value());
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    platform::clock::Context ctx(clock, 30s);
    auto plan = planRows(ctx, **pool, tenAssets());
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message(), "cannot load fixture profiles");
    // Without a cause, the server's text cannot be reached through the error either.
    EXPECT_EQ(plan.error().cause(), nullptr);
  }
  {
    ScratchDb db = ScratchDb::Fresh();
    support::Seed(db, support::FixtureUsers());
    auto pool = platform::mysql::MariaDbConnector().open(
        platform::mysql::ParseDsn(db.dsn()).value());
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    platform::clock::Context ctx(clock, 30s);
    // Cancelled before planning, on an intact database: the failure must read the same as one
    // reported by the server.
    ctx.cancel();
    auto plan = planRows(ctx, **pool, tenAssets());
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message(), "cannot load fixture profiles");
  }
}

TEST(planRows, AvatarFileWithoutAsset) {
  REQUIRE_SANDBOX();
  ScratchDb db = ScratchDb::Fresh();
  support::Seed(db, support::FixtureUsers());
  auto pool = platform::mysql::MariaDbConnector().open(
      platform::mysql::ParseDsn(db.dsn()).value());
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx(clock, 30s);
  std::vector<fixturelinks::Asset> nine = tenAssets();
  // All public ids stay known, so the lookup that fails is the one from file to asset. It gives
  // the same message as an unknown public id. The case needs at least one fixture user with the
  // removed file.
  nine.pop_back();
  auto plan = planRows(ctx, **pool, nine);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message(),
            "fixture identity differs from expected batch");
}

// One row for each fixture profile, with columns in the order of the planner's SELECT: id, public
// id, link. Ids count up from 1, so rows[4] holds id 5.
std::vector<fakes::Row> legacyRows() {
  std::vector<fakes::Row> out;
  int64_t id = 1;
  for (const auto& p : support::FixtureProfiles()) {
    out.push_back({id++, p.PublicID, fixturelinks::LegacyURL(p.AvatarFile)});
  }
  return out;
}

// Checks the statement sent, the number of rows fetched and the closing of the result set, for
// success and for errors from the database and from the planner.
TEST(planRows, ReadsTheOneStatementAndClosesOnEveryWayOut) {
  platform::clock::SteadyClock clock;
  const Error iteration("sql: cannot read row (error 2013)");
  const Error reading(
      "sql: column 0 cannot be read as a signed 64-bit integer");
  struct check {
    const char* name;
    std::function<void(fakes::Answer&)> setUp;
    std::string error;
    int fetched;  // rows the planner moved to before stopping
  };
  // Indexes start at 0 and the failing row is itself fetched, so a fault in rows[10] means 11 rows
  // fetched, and one in rows[4] means 5.
  const check cases[] = {
      {"success", [](fakes::Answer&) {}, "", 100},
      {"iteration ends with an error",
       [&](fakes::Answer& q) { q.end = iteration; },
       "sql: cannot read row (error 2013)", 100},
      {"iteration error wins over a short count",
       [&](fakes::Answer& q) {
         // Leaves 3 rows before the error, so both the count check and the iteration error could
         // apply; the iteration error must win.
         q.rows.erase(q.rows.begin() + 3, q.rows.end());
         q.end = iteration;
       },
       "sql: cannot read row (error 2013)", 3},
      {"reading error stops at that row",
       [&](fakes::Answer& q) { q.rows[10][0] = reading; },
       "sql: column 0 cannot be read as a signed 64-bit integer", 11},
      {"edited avatar stops at that row",
       [](fakes::Answer& q) { q.rows[4][2] = "x"; },
       "profile 5 has an edited avatar; refusing to overwrite it", 5},
      {"identity error stops at that row",
       [](fakes::Answer& q) { q.rows[6][1] = "nobody"; },
       "fixture identity differs from expected batch", 7},
  };
  for (const check& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::Answer rows = fakes::Answer::Rows(legacyRows());
    c.setUp(rows);
    fakes::ScriptedDatabase q;
    q.on("", rows);
    platform::clock::Context ctx(clock, 30s);
    auto plan = planRows(ctx, q, tenAssets());
    ASSERT_EQ(q.log.size(), 1u);
    // The whole text is compared, so a change to the joins, filters or order of the statement has
    // to be made here as well. The ORDER BY is what gives the plan its ascending ids.
    EXPECT_EQ(q.log[0].sql,
              "SELECT u.id,u.public_id,p.avatar_url FROM users u JOIN "
              "user_profiles p ON p.user_id=u.id WHERE u.is_test=1 AND "
              "u.test_batch=? AND u.deleted_at IS NULL ORDER BY u.id");
    ASSERT_EQ(q.log[0].params.size(), 1u);
    EXPECT_EQ(std::get<std::string>(q.log[0].params[0]),
              "cn-adults-20260831-v1");
    // Exactly one close is expected in every case, including those where the planner stops with
    // rows still unread.
    EXPECT_EQ(q.rowsClosed, 1);
    EXPECT_EQ(q.rowsFetched, c.fetched);
    if (c.error.empty()) {
      ASSERT_TRUE(plan.ok()) << plan.error().message();
      EXPECT_EQ(plan->size(), 100u);
    } else {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace migrate
