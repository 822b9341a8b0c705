/*
 * Runs SwitchLinks against an in-memory table of links and checks its result, the order of its
 * statements and the links left afterwards. A test fills a table, has answerFrom hang handlers on
 * a scripted database, then makes the call. BEGIN copies links to pending, locking reads and
 * updates work on pending, and COMMIT alone copies it back, so links shows what outlived the
 * transaction. The handlers hold the table by reference, so it must live as long as the database
 * is used.
 */
#include "fixturelinks/transaction.hpp"

#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/scripted_db.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;
using platform::error::Error;
using platform::error::Result;
namespace mysql = platform::mysql;

// A table of links by user id behind the scripted database, which applies
// updates as the server would inside a transaction, with a hook that may
// rewrite what an update stores and scripted failures.
struct table {
  // The committed rows. Tests fill them, and after that only a COMMIT that succeeds replaces them.
  std::map<int64_t, std::string> links;
  // Gets the user id and the new link and returns what is stored instead; left empty, the link is
  // stored as sent.
  std::function<std::string(int64_t, std::string)> trigger;
  std::optional<int64_t> failUpdateOf;
  bool failBegin = false;
  bool failCommit = false;
  // Locks, updates and commits in order of arrival. A BEGIN leaves no entry, and tests add
  // "window" from beforeCommit.
  std::vector<std::string> log;
  bool committed = false;
  std::map<int64_t, std::string> pending;
};

// The scripted database answering from t; only transactions are used.
void answerFrom(fakes::ScriptedDatabase& db, table& t) {
  db.on("BEGIN", [&t](const fakes::Statement&) {
    if (t.failBegin) {
      return fakes::Answer::Fails(
          Error("sql: cannot begin transaction (error 2013)"));
    }
    // A fresh copy drops whatever an uncommitted transaction left in pending.
    t.pending = t.links;
    return fakes::Answer();
  });
  db.on("FOR UPDATE", [&t](const fakes::Statement& s) {
    EXPECT_TRUE(s.inTransaction);
    const int64_t id = std::get<int64_t>(s.params[0]);
    t.log.push_back("lock " + std::to_string(id));
    auto it = t.pending.find(id);
    // A missing row is an empty answer, not a failed read: "changed" before the updates, "held" in
    // the second read.
    if (it == t.pending.end()) return fakes::Answer::Rows({});
    return fakes::Answer::Rows({{it->second}});
  });
  // The parameters come in the order of linkUpdate: new link, user id, expected link.
  db.on("UPDATE user_profiles SET", [&t](const fakes::Statement& s) {
    EXPECT_TRUE(s.inTransaction);
    const auto& to = std::get<std::string>(s.params[0]);
    const int64_t id = std::get<int64_t>(s.params[1]);
    const auto& from = std::get<std::string>(s.params[2]);
    t.log.push_back("update " + std::to_string(id));
    // An empty optional equals no id, so by default no update fails here.
    if (t.failUpdateOf == id) {
      return fakes::Answer::Fails(Error("sql: lock wait timeout"));
    }
    // The WHERE clause compares as avatar_url's collation does: without
    // regard to case.
    auto folded = [](std::string v) {
      for (char& ch : v) ch = static_cast<char>(std::tolower(ch));
      return v;
    };
    auto it = t.pending.find(id);
    if (it == t.pending.end() || folded(it->second) != folded(from)) {
      return fakes::Answer::Affected(0);
    }
    std::string stored = t.trigger ? t.trigger(id, to) : to;
    // The count is of rows changed, not rows matched: storing the value already there gives 0,
    // which SwitchLinks reports as a count mismatch.
    if (stored == it->second) return fakes::Answer::Affected(0);
    it->second = stored;
    return fakes::Answer::Affected(1);
  });
  db.on("COMMIT", [&t](const fakes::Statement&) {
    t.log.push_back("commit");
    // Fails before links is replaced, so a lost commit is played here as one that was not applied.
    if (t.failCommit)
      return fakes::Answer::Fails(Error("sql: connection lost"));
    t.links = t.pending;
    t.committed = true;
    return fakes::Answer();
  });
}

// Each line is a different word, so the message of an error tells which check ended the run.
const TransactionMessages messages{
    .beginFailed = "begin",
    .changed = "changed",
    .updateFailed = "update",
    .countMismatch = "count",
    .notHeld = "held",
    .rereadFailed = "reread",
    .commitUncertain = "uncertain",
};

// Users 1 to 3 at "a1".."a3"; user 2 is already where it must end.
std::vector<LinkChange> plan() {
  return {{1, "P1", "a1", "b1"}, {2, "P2", "b2", "b2"}, {3, "P3", "a3", "b3"}};
}
// These rows equal the From values of plan(), so a switch succeeds unless a test alters something.
table threeRows() {
  table t;
  t.links = {{1, "a1"}, {2, "b2"}, {3, "a3"}};
  return t;
}

TEST(SwitchLinks, LocksAllThenUpdatesThenReadsAgainThenCommits) {
  table t = threeRows();
  fakes::ScriptedDatabase db;
  answerFrom(db, t);
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 60s);
  auto n = SwitchLinks(ctx, db, plan(), messages,
                       [&] { t.log.push_back("window"); });
  ASSERT_TRUE(n.ok()) << n.error().message();
  // Two of three rows are written: user 2 has equal From and To, so it is locked and read again
  // but has no "update 2".
  EXPECT_EQ(n.value(), 2);
  EXPECT_EQ(t.log, (std::vector<std::string>{
                       "lock 1", "lock 2", "lock 3", "update 1", "update 3",
                       "lock 1", "lock 2", "lock 3", "window", "commit"}));
  EXPECT_EQ(t.links,
            (std::map<int64_t, std::string>{{1, "b1"}, {2, "b2"}, {3, "b3"}}));
}

TEST(SwitchLinks, NothingToWriteIsRolledBackNotCommitted) {
  table t;
  t.links = {{1, "b1"}, {2, "b2"}, {3, "b3"}};
  fakes::ScriptedDatabase db;
  answerFrom(db, t);
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 60s);
  std::vector<LinkChange> done = {
      {1, "P1", "b1", "b1"}, {2, "P2", "b2", "b2"}, {3, "P3", "b3", "b3"}};
  auto n =
      SwitchLinks(ctx, db, done, messages, [&] { t.log.push_back("window"); });
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n.value(), 0);
  // The rows are still locked and read twice, but no "window" appears because beforeCommit is
  // skipped.
  EXPECT_EQ(t.log, (std::vector<std::string>{"lock 1", "lock 2", "lock 3",
                                             "lock 1", "lock 2", "lock 3"}));
  EXPECT_FALSE(t.committed);
  EXPECT_EQ(db.count("COMMIT"), 0u);
}

TEST(SwitchLinks, EveryFailureBeforeTheCommitChangesNothing) {
  const struct {
    const char* name;
    std::function<void(table&)> setUp;
    std::string error;
    bool committed;
  } cases[] = {
      {"begin refused", [](table& t) { t.failBegin = true; }, "begin", false},
      {"row changed since the plan", [](table& t) { t.links[3] = "mine"; },
       "changed", false},
      {"row gone", [](table& t) { t.links.erase(2); }, "changed", false},
      // avatar_url's collation ignores case, so the guarded update would
      // overwrite a link changed only in case: the locked reads compare
      // exactly.
      {"row changed only in case", [](table& t) { t.links[3] = "A3"; },
       "changed", false},
      {"update stored in another case",
       [](table& t) {
         // "B1" differs from "a1", so one row counts as changed and the update passes; only the
         // exact second read against "b1" catches it.
         t.trigger = [](int64_t id, std::string to) {
           return id == 1 ? std::string("B1") : to;
         };
       },
       "held", false},
      {"update refused", [](table& t) { t.failUpdateOf = 3; }, "update", false},
      {"update kept by a trigger",
       [](table& t) {
         // User 3 already holds "a3", so nothing changes and the count is 0. User 1 is by then
         // "b1" in pending, which must not reach links.
         t.trigger = [](int64_t id, std::string to) {
           return id == 3 ? std::string("a3") : to;
         };
       },
       "count", false},
      {"update rewritten by a trigger",
       [](table& t) {
         t.trigger = [](int64_t id, std::string to) {
           return id == 1 ? std::string("other") : to;
         };
       },
       "held", false},
      {"commit lost", [](table& t) { t.failCommit = true; }, "uncertain",
       false},
  };
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 60s);
  for (const auto& c : cases) {
    table t = threeRows();
    c.setUp(t);
    // Taken after setUp because some cases edit links themselves: "row gone" starts from two rows.
    const auto before = t.links;
    fakes::ScriptedDatabase db;
    answerFrom(db, t);
    // The nullptr becomes an empty function, which SwitchLinks tests before calling.
    auto n = SwitchLinks(ctx, db, plan(), messages, nullptr);
    ASSERT_FALSE(n.ok()) << c.name;
    EXPECT_EQ(n.error().message(), c.error) << c.name;
    EXPECT_EQ(t.committed, c.committed) << c.name;
    EXPECT_EQ(t.links, before) << c.name;
  }

  // With no message of its own, begin's error is passed up unchanged.
  table t = threeRows();
  t.failBegin = true;
  fakes::ScriptedDatabase db;
  answerFrom(db, t);
  TransactionMessages passUp = messages;
  passUp.beginFailed = PassBeginErrorUp{};
  auto n = SwitchLinks(ctx, db, plan(), passUp, nullptr);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "sql: cannot begin transaction (error 2013)");
}

// A first run without failures records the statements; the test then repeats the switch once per
// statement, failing a different one each time.
TEST(SwitchLinks, AFailedStatementAnywhereCommitsNothing) {
  fakes::ManualClock clock;
  platform::clock::Context ctx(clock, 60s);
  std::vector<std::string> statements;
  {
    table t = threeRows();
    fakes::ScriptedDatabase db;
    answerFrom(db, t);
    ASSERT_TRUE(SwitchLinks(ctx, db, plan(), messages, nullptr).ok());
    statements = db.statements();
  }
  // The line each statement's failure ends with: the locking reads before
  // the first update find no row, those after it are the second read.
  bool updated = false;
  // Positions count from 1, as failAt takes them. With plan(), 1 is BEGIN, 2 to 4 expect
  // "changed", 5 and 6 "update", 7 to 9 "reread" and 10 "uncertain".
  for (size_t k = 1; k <= statements.size(); ++k) {
    const std::string& sql = statements[k - 1];
    if (sql.find("UPDATE user_profiles SET") != std::string::npos) {
      updated = true;
    }
    const std::string want = sql == "BEGIN"    ? "begin"
                             : sql == "COMMIT" ? "uncertain"
                             : sql.find("FOR UPDATE") == std::string::npos
                                 ? "update"
                             : updated ? "reread"
                                       : "changed";
    table t = threeRows();
    const auto before = t.links;
    fakes::ScriptedDatabase db;
    answerFrom(db, t);
    db.failAt(k, Error("sql: server has gone away"));
    auto n = SwitchLinks(ctx, db, plan(), messages, nullptr);
    ASSERT_FALSE(n.ok()) << k << " " << sql;
    EXPECT_EQ(n.error().message(), want) << k << " " << sql;
    EXPECT_EQ(t.links, before) << k << " " << sql;
    // A COMMIT that fails still counts as sent; after any earlier failure none may be sent at all.
    EXPECT_EQ(db.count("COMMIT"), sql == "COMMIT" ? 1u : 0u) << k << " " << sql;
  }
}

}  // namespace
}  // namespace fixturelinks
