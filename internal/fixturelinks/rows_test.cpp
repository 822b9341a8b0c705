/*
 * Runs ReadFixtureRows against a scripted database that picks its answer by a fragment of the SQL
 * text. A table covers full and empty reads and failures of the statement, a column or the
 * iteration, checking the error and how many rows the callback got before it. A second test covers
 * a callback that refuses a row, and then the collecting overload. Both compare the rows opened
 * with the rows closed, so an early return that left a result open would show.
 */
#include "fixturelinks/rows.hpp"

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

// Must stay a piece of the query text in rows.cpp; a change to the join there has to be repeated
// here.
constexpr const char* fixtureRead = "FROM users u JOIN user_profiles p";

TEST(ReadFixtureRows, EveryRowAsStoredOrTheFirstError) {
  const std::vector<fakes::Row> two = {
      {int64_t{1}, "TESTCN000001", "https://sorane.app/uploads/90002811-1.png"},
      {int64_t{2}, "TESTCN000002", ""}};
  Answer endsInError = Answer::Rows(two);
  // Both rows still arrive; the failure shows only once next() has returned false and err() is
  // asked.
  endsInError.end = Error("connection lost while reading");
  const struct {
    const char* name;
    Answer answer;
    std::optional<std::string> err;  // nothing: every row read
    size_t read;                     // rows handed over before the end
  } cases[] = {
      {"two rows", Answer::Rows(two), std::nullopt, 2},
      {"none", Answer::Rows({}), std::nullopt, 0},
      // The server's text may name hosts or schema details.
      {"statement fails",
       Answer::Fails(Error("Access denied for user 'x'@'10.0.0.7'")),
       "cannot load fixture profiles", 0},
      {"iteration ends in an error", endsInError,
       "connection lost while reading", 2},
      {"link NULL",
       Answer::Rows({two[0], {int64_t{2}, "TESTCN000002", std::nullopt}}),
       "sql: column is NULL", 1},
      {"id not a number", Answer::Rows({{"x", "TESTCN000001", "u"}}),
       "sql: column 0 is not an integer", 0},
      {"public id does not read",
       Answer::Rows({{int64_t{1}, Error("bad bytes"), "u"}}), "bad bytes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScriptedDatabase db;
    db.on(fixtureRead, c.answer);
    fakes::ManualClock clock;
    platform::clock::Context ctx(clock, 60s);
    std::vector<FixtureRow> got;
    auto r = ReadFixtureRows(ctx, db, [&](FixtureRow row) {
      got.push_back(std::move(row));
      return platform::error::Ok();
    });
    if (!c.err) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), *c.err);
    }
    // Rows before a failure stay delivered, but a row that fails partway is not handed over: with
    // NULL as the second link, the count is 1.
    ASSERT_EQ(got.size(), c.read);
    if (c.read > 0) {
      EXPECT_EQ(got[0].ID, 1);
      EXPECT_EQ(got[0].PublicID, "TESTCN000001");
      EXPECT_EQ(got[0].AvatarURL, "https://sorane.app/uploads/90002811-1.png");
    }
    if (c.read > 1) {
      // An empty link is a value like any other; only NULL is an error.
      EXPECT_EQ(got[1].AvatarURL, "");
    }
    // One statement, for the batch, its rows closed on every way out.
    ASSERT_EQ(db.log.size(), 1u);
    ASSERT_EQ(db.log[0].params.size(), 1u);
    EXPECT_EQ(db.log[0].params[0], platform::mysql::Value(std::string(Batch)));
    EXPECT_EQ(db.rowsOpened, db.rowsClosed);
  }
}

TEST(ReadFixtureRows, StopsAtTheFirstErrorOfTheHandlerAndReturnsIt) {
  fakes::ScriptedDatabase db;
  db.on(fixtureRead, Answer::Rows({{int64_t{1}, "TESTCN000001", "a"},
                                   {int64_t{2}, "TESTCN000002", "b"},
                                   {int64_t{3}, "TESTCN000003", "c"}}));
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 60s);
  int handled = 0;
  auto r = ReadFixtureRows(ctx, db, [&](FixtureRow row) {
    ++handled;
    if (row.ID == 2)
      return platform::error::Result<void>(Error("row 2 refused"));
    return platform::error::Ok();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "row 2 refused");
  // Row 2 was counted and then refused, so row 3 never reached the handler.
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(db.rowsOpened, db.rowsClosed);

  // The collecting form gives the same rows, or the same error.
  auto all = ReadFixtureRows(ctx, db);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].AvatarURL, "c");
  // A second database is needed because the first already answers this fragment with rows.
  fakes::ScriptedDatabase failing;
  failing.on(fixtureRead, Answer::Fails(Error("gone")));
  auto none = ReadFixtureRows(ctx, failing);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "cannot load fixture profiles");
}

}  // namespace
}  // namespace fixturelinks
