/*
 * Checks RequireTransactionalTables against a scripted database, so no MySQL server is needed. One
 * test walks through table layouts: a handler answers each lookup in information_schema.TABLES
 * from the case's map, then the result and the logged statements are checked. The other makes the
 * lookup itself fail. Every round builds its own database, clock and context, so nothing carries
 * over between cases.
 */
#include "fixturelinks/table_engines.hpp"

#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/scripted_db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <variant>

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;
using fakes::Answer;

// A table as information_schema.TABLES describes it; a table that is not
// there has no row.
struct Table {
  const char* type;
  const char* engine;
};
const Table innodb{"BASE TABLE", "InnoDB"};
const Table myisam{"BASE TABLE", "MyISAM"};
const Table view{"VIEW", nullptr};

TEST(RequireTransactionalTables, RefusesEveryTableThatCannotRollBack) {
  // On MyISAM the locks hold nothing and a rollback undoes nothing; a view
  // is refused too, and a missing table is left to the fixture read.
  const std::string profilesRefused =
      "table user_profiles is not transactional (InnoDB); refusing to run, "
      "nothing changed";
  const std::string usersRefused =
      "table users is not transactional (InnoDB); refusing to run, nothing "
      "changed";
  const struct {
    const char* name;
    std::map<std::string, Table> tables;
    std::string err;  // empty: passes
  } cases[] = {
      {"both InnoDB", {{"users", innodb}, {"user_profiles", innodb}}, ""},
      {"user_profiles MyISAM",
       {{"users", innodb}, {"user_profiles", myisam}},
       profilesRefused},
      {"users MyISAM",
       {{"users", myisam}, {"user_profiles", innodb}},
       usersRefused},
      {"users a view",
       {{"users", view}, {"user_profiles", innodb}},
       usersRefused},
      {"user_profiles a view",
       {{"users", innodb}, {"user_profiles", view}},
       profilesRefused},
      {"users missing", {{"user_profiles", innodb}}, ""},
      {"user_profiles missing", {{"users", innodb}}, ""},
      {"users missing, user_profiles MyISAM",
       {{"user_profiles", myisam}},
       profilesRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScriptedDatabase db;
    db.on("information_schema.TABLES", [&](const fakes::Statement& s) {
      // The handler expects the table name as the first bound parameter, held as a string;
      // std::get throws on any other type.
      auto it = c.tables.find(std::get<std::string>(s.params.at(0)));
      if (it == c.tables.end()) return Answer::Rows({});
      const Table& t = it->second;
      // The cells must follow the column order of the query: type, then engine. A view's null
      // engine pointer becomes an empty cell, the way SQL NULL is scripted here.
      return Answer::Rows({{t.type, t.engine ? fakes::Cell(t.engine)
                                             : fakes::Cell(std::nullopt)}});
    });
    fakes::ManualClock clock;
    platform::clock::Context ctx(clock, 60s);
    auto r = RequireTransactionalTables(ctx, db);
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok());
    } else {
      // ASSERT leaves the whole test, skipping the remaining cases, because the next line needs an
      // error to read.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.err);
    }
    // It only reads.
    for (const fakes::Statement& s : db.log) {
      // With start position 0, rfind can match only at the beginning, so this is a case-sensitive
      // prefix test; "UPDATE ..." gives npos and fails.
      EXPECT_EQ(s.sql.rfind("SELECT ", 0), 0u) << s.sql;
    }
  }
}

TEST(RequireTransactionalTables, FailedReadIsItsOwnErrorWithTheCause) {
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "iteration fails" : "statement fails");
    fakes::ScriptedDatabase db;
    Answer a = Answer::Rows({});
    // Here the query succeeds with no rows and the error shows only when iteration ends. Code that
    // skipped that check would take both tables for missing, which passes.
    if (atEnd) {
      a.end = platform::error::Error("lost connection");
    } else {
      a = Answer::Fails(platform::error::Error("lost connection"));
    }
    db.on("information_schema.TABLES", a);
    fakes::ManualClock clock;
    platform::clock::Context ctx(clock, 60s);
    auto r = RequireTransactionalTables(ctx, db);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot read table engines");
    EXPECT_NE(r.error().cause(), nullptr);
  }
}

}  // namespace
}  // namespace fixturelinks
