/*
 * Drives the locking read against a scripted database that answers any statement containing FOR
 * UPDATE and logs what it was sent. The two functions share one statement and differ in failure:
 * LockFixtureRows passes the error on, while LockFixtureLink folds it into an empty optional.
 */
#include "fixturelinks/locking_read.hpp"

#include "fixturelinks/constants.hpp"

#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/scripted_db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;
using platform::error::Error;

TEST(LockFixtureLink, TheLinkUnderTheRowLockOrNothing) {
  const std::string link = "https://sorane.app/uploads/90002811-1.png";
  // An empty link is a value and must come back as "", since a caller compares it like any other
  // link. NULL, an unreadable column, a failed statement and no row all give nullopt, so a caller
  // cannot tell them apart.
  const struct {
    const char* name;
    Answer answer;
    std::optional<std::string> want;
  } cases[] = {
      {"row still qualifies", Answer::Rows({{link}}), link},
      {"empty link", Answer::Rows({{""}}), ""},
      // Gone, deleted or moved out of the batch: the read finds no row.
      {"row gone", Answer::Rows({}), std::nullopt},
      {"statement fails", Answer::Fails(Error("Lock wait timeout exceeded")),
       std::nullopt},
      {"link NULL", Answer::Rows({{std::nullopt}}), std::nullopt},
      {"link does not read", Answer::Rows({{Error("bad bytes")}}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps the statement count below at one.
    fakes::ScriptedDatabase db;
    db.on("FOR UPDATE", c.answer);
    fakes::ManualClock clock;
    platform::clock::Context ctx(clock, 60s);
    auto tx = db.begin(ctx);
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(LockFixtureLink(ctx, **tx, 50, "TESTCN000050"), c.want);
    // One locking read inside the transaction, of this user, this public
    // id and the batch.
    ASSERT_EQ(db.count("FOR UPDATE"), 1u);
    const fakes::Statement& s = db.log.back();
    EXPECT_TRUE(s.inTransaction);
    EXPECT_NE(s.sql.find("u.deleted_at IS NULL"), std::string::npos);
    // The order follows the placeholders in the SQL: user id, public id, batch.
    EXPECT_EQ(s.params, (std::vector<platform::mysql::Value>{
                            int64_t{50}, std::string("TESTCN000050"),
                            std::string(Batch)}));
  }
}

TEST(LockFixtureRows, TheSameReadWithItsRowsForTheCaller) {
  fakes::ScriptedDatabase db;
  db.on("FOR UPDATE", Answer::Rows({{"a"}}));
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 60s);
  auto tx = db.begin(ctx);
  ASSERT_TRUE(tx.ok());
  auto rows = LockFixtureRows(ctx, **tx, 7, "TESTCN000007");
  ASSERT_TRUE(rows.ok());
  // The rows come back unread, so the caller has to call next before taking a column.
  ASSERT_TRUE((*rows)->next());
  EXPECT_EQ((*rows)->text(0).value(), "a");
  EXPECT_FALSE((*rows)->next());
  EXPECT_EQ(db.statements().back(), db.log.back().sql);
  EXPECT_EQ(db.log.back().params.at(0), platform::mysql::Value(int64_t{7}));

  // The same failure that LockFixtureLink hides reaches the caller here with its message
  // unchanged.
  fakes::ScriptedDatabase failing;
  failing.on("FOR UPDATE", Answer::Fails(Error("Lock wait timeout exceeded")));
  auto ftx = failing.begin(ctx);
  ASSERT_TRUE(ftx.ok());
  auto refused = LockFixtureRows(ctx, **ftx, 7, "TESTCN000007");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Lock wait timeout exceeded");
}

}  // namespace
}  // namespace fixturelinks
